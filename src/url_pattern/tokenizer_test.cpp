/*
 * Tests tokenize() by running each input string through both policies. The lenient run must
 * succeed, and its token types, spelled as one letter each, must equal the expected string. The
 * strict run must fail exactly when the case says so. A second test checks that token indexes
 * count code points rather than UTF-8 bytes.
 */
#include "url_pattern/tokenizer.h"

#include <gtest/gtest.h>

#include "url_pattern/unicode.h"

namespace kemro::url_pattern {
namespace {

// One table row: the UTF-8 pattern text, the expected lenient type letters in order (ending with
// "E"), and whether the strict policy rejects the input.
struct TokenizeCase {
  const char* input;
  // Types of the lenient token list, one letter each: o(pen) c(lose)
  // r(egexp) n(ame) h(char) e(scaped) m(odifier) a(sterisk) E(nd) i(nvalid).
  const char* lenient_types;
  bool strict_fails;
};

// Maps each TokenType to the letter used in TokenizeCase::lenient_types; '?' is returned only for
// a value outside the enum.
char letter(TokenType type) {
  switch (type) {
    case TokenType::kOpen: return 'o';
    case TokenType::kClose: return 'c';
    case TokenType::kRegexp: return 'r';
    case TokenType::kName: return 'n';
    case TokenType::kChar: return 'h';
    case TokenType::kEscapedChar: return 'e';
    case TokenType::kOtherModifier: return 'm';
    case TokenType::kAsterisk: return 'a';
    case TokenType::kEnd: return 'E';
    case TokenType::kInvalidChar: return 'i';
  }
  return '?';
}

TEST(Tokenizer, StrictFailsWhereLenientMarksInvalidCharacters) {
  const TokenizeCase cases[] = {
      {"/:id(\\d+)?*", "hnrmaE", false},
      {"{a\\:b}", "ohehcE", false},
      {":caf\u00e9", "nE", false},
      {"\\", "iE", true},
      {":", "iE", true},
      {":1", "ihE", true},
      {"(?x)", "imhhE", true},   // a group may not begin with "?"
      {"(a(b))", "ihrhE", true},  // nested capturing group
      {"()", "ihE", true},                 // empty group
      {"(a", "ihE", true},                 // not closed
      {"(\u00e9)", "ihhE", true},          // not ASCII
      {"((?:a))", "rE", false},
  };
  // Each input is decoded once and tokenized twice; the input text is streamed into each failure
  // message so a failing row can be identified.
  for (const auto& [input, lenient_types, strict_fails] : cases) {
    const std::u32string code_points = unicode::decode(input);
    auto lenient = tokenize(code_points, TokenizePolicy::kLenient);
    ASSERT_TRUE(lenient.has_value()) << input;
    std::string types;
    for (const Token& token : *lenient) types += letter(token.type);
    EXPECT_EQ(types, lenient_types) << input;
    // A failed strict tokenize gives a Result without a value, so the negated has_value() is
    // compared directly with strict_fails.
    EXPECT_EQ(!tokenize(code_points, TokenizePolicy::kStrict).has_value(), strict_fails) << input;
  }
}

TEST(Tokenizer, IndexesCountCodePoints) {
  // The input decodes to four code points (é, ':', é, 'x') but is six bytes of UTF-8, so the
  // expected indexes only hold if positions are counted in code points.
  auto tokens = tokenize(unicode::decode("\u00e9:\u00e9x"), TokenizePolicy::kStrict);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 3u);
  // The name token starts at the ':' (code point 1) and its value keeps "éx" as UTF-8; the end
  // token's index 4 equals the code point count, where a byte count would give 6.
  EXPECT_EQ((*tokens)[1].index, 1u);
  EXPECT_EQ((*tokens)[1].value, "\u00e9x");
  EXPECT_EQ((*tokens)[2].index, 4u);
}

}  // namespace
}  // namespace kemro::url_pattern
