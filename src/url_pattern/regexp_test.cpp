// The component regular expressions follow ECMAScript ("v" flag) syntax and
// meaning, not PCRE2's, and matching stays bounded.
#include "url_pattern/regexp.h"

#include <gtest/gtest.h>

#include <string>

namespace kemro::url_pattern {
namespace {

// The non-capturing wrapper keeps an alternation in the source inside the anchors, as in the
// anchored sources that generate_regular_expression builds.
Result<Regexp> whole(std::string_view source,
                     CaseSensitivity sensitivity = CaseSensitivity::kSensitive) {
  return Regexp::compile("^(?:" + std::string(source) + ")$", sensitivity);
}

TEST(EcmascriptRegexp, RejectsWhatTheGrammarRejects) {
  const char* sources[] = {
      "\\m", "\\H", "\\-", "(?R)", "(?P<x>a)", "a{", "a{,2}", "{", "}", "]", "a**", "*a", "a{2,1}",
      "(?=a)*", "(?<=a)+", "^*", "\\b+", "(", "a)", "(?:a", "\\01", "\\1", "\\c1", "\\x4", "\\u12",
      "\\u{110000}", "\\k<nope>(?<x>a)", "\\k", "(?<a>x)(?<a>y)", "(?<1a>x)", "(?ii:a)", "(?-:a)",
      "(?x:a)", "\\p{Nope}", "\\p{lu}", "\\p{Script=}", "\\P{RGI_Emoji}", "[a-]", "[/]", "[(]",
      "[a&&&b]", "[ab&&c]", "[a&&b--c]", "[z-a]", "[a-\\d]", "[^\\q{ab}]", "[&&a]", "[a!!]",
      "[[a]", "[", "a{99999}",
  };
  // Every source must fail to compile.
  for (const char* source : sources) EXPECT_FALSE(whole(source).has_value()) << source;
}

struct MatchCase {
  const char* source;
  std::string_view subject;
  bool matches;
};

TEST(EcmascriptRegexp, MatchesWithEcmascriptMeaning) {
  const MatchCase cases[] = {
      // "." excludes exactly the four line terminators.
      {".", "\n", false}, {".", "\r", false}, {".", "\u2028", false}, {".", "\u2029", false},
      {".", "\v", true}, {".", "\f", true}, {".", "\u0085", true}, {".", "\U0001F600", true},
      {"(?s:.)", "\n", true}, {"[^]", "\n", true}, {"[]", "a", false},
      // "\s" is ECMAScript's white space; "\d" and "\w" are ASCII.
      {"\\s", "\u00a0", true}, {"\\s", "\ufeff", true}, {"\\s", "\u3000", true},
      {"\\S", "\u00a0", false}, {"[\\S]", "\u2028", false}, {"\\s", "\u0085", false},
      {"\\d", "\u0663", false}, {"\\w", "\u00e9", false}, {"\\W", "\u00e9", true},
      {"\\bx\\b", "x", true},
      // Anchors are the subject's ends, also before a final newline.
      {"a$", "a\n", false}, {"(?m:a$)\\n", "a\n", true},
      // Escapes.
      {"\\/", "/", true}, {"\\u{1F600}", "\U0001F600", true}, {"\\uD83D\\uDE00", "\U0001F600", true},
      {"\\uD83D", "\U0001F600", false}, {"\\x41\\u0042\\cJ", "AB\n", true},
      {"\\0", std::string_view("\0", 1), true},
      // Groups and references.
      {"(?<x>a)\\k<x>", "aa", true}, {"\\1(a)", "a", true}, {"(a)\\1", "ab", false},
      {"(?i:a)b", "Ab", true}, {"(?i:a)b", "AB", false},
      // Class set operations and strings.
      {"[\\d&&[0-1]]", "1", true}, {"[\\d&&[0-1]]", "2", false},
      {"[[a-z]--a]", "a", false}, {"[[a-z]--a]", "b", true}, {"[[a-z]--[aeiou]]", "e", false},
      {"[\\q{abc|d}]", "abc", true}, {"[\\q{abc|d}]", "d", true}, {"[\\q{abc|d}]", "ab", false},
      {"[^[a-c]]", "d", true}, {"[^[a-c]]", "b", false}, {"[\\-\\&]", "&", true},
      // Properties.
      {"\\p{Lu}", "\u00c9", true}, {"\\p{Uppercase_Letter}", "e", false},
      {"\\p{Script=Greek}", "\u03b1", true}, {"\\P{ASCII}", "a", false}, {"\\p{Any}", "\n", true},
  };
  for (const auto& [source, subject, matches] : cases) {
    auto regexp = whole(source);
    ASSERT_TRUE(regexp.has_value()) << source << ": " << regexp.error().message();
    // value_or(!matches) makes a match error count as the opposite of the expected result, so an
    // error fails the case as well.
    EXPECT_EQ(regexp->matches(subject).value_or(!matches), matches) << source << " on " << subject;
  }
}

// The Kelvin sign U+212A folds to "k" and long s U+017F folds to "s", so both match "k", "[a-z]"
// and "\w" when case is ignored.
TEST(EcmascriptRegexp, IgnoreCaseFoldsAsUnicodeDoes) {
  const MatchCase cases[] = {
      {"k", "K", true}, {"k", "\u212a", true}, {"[a-z]", "\u017f", true}, {"\u00e9", "\u00c9", true},
      {"(?-i:a)", "A", false}, {"\\w", "\u017f", true}, {"\\w", "\u212a", true},
  };
  for (const auto& [source, subject, matches] : cases) {
    auto regexp = whole(source, CaseSensitivity::kInsensitive);
    ASSERT_TRUE(regexp.has_value()) << source;
    EXPECT_EQ(regexp->matches(subject).value_or(!matches), matches) << source << " on " << subject;
  }
}

struct GroupCase {
  const char* source;
  const char* subject;
  std::vector<std::optional<std::string>> groups;
};

TEST(EcmascriptRegexp, GroupsReadAsEcmascriptReportsThem) {
  const GroupCase cases[] = {
      {"(a)?(b)", "b", {std::nullopt, "b"}},
      // An empty iteration of an optional or starred group is rejected, so
      // the group does not take part.
      {"(.*)(.*)?", "foobar", {"foobar", std::nullopt}},
      {"(a*)*b", "b", {std::nullopt}},
      {"(a*)+b", "b", {""}},
      {"(?<x>a)(b)", "ab", {"a", "b"}},
      {"(?:(a)|b)", "b", {std::nullopt}},
  };
  for (const auto& [source, subject, groups] : cases) {
    auto regexp = whole(source);
    ASSERT_TRUE(regexp.has_value()) << source << ": " << regexp.error().message();
    auto result = regexp->exec(subject);
    // Requires both a successful run and a match.
    ASSERT_TRUE(result.has_value() && result->has_value()) << source << " on " << subject;
    // Compares the whole vector, so a wrong group count or a group that took part when it should
    // not have fails too.
    EXPECT_EQ(**result, groups) << source << " on " << subject;
  }
}

// The subject has no digit, so the two nested alternations try a very large number of ways to
// split 5000 "a"s before giving up.
TEST(EcmascriptRegexp, CatastrophicBacktrackingEndsWithoutAMatch) {
  auto regexp = whole("(a|aa)+(a|aa)+\\d");
  ASSERT_TRUE(regexp.has_value());
  const std::string subject(5000, 'a');
  auto matched = regexp->matches(subject);
  EXPECT_FALSE(matched.value_or(false));
  // An error, not false, shows that the limit ended the search.
  EXPECT_FALSE(matched.has_value()) << "expected the match limit to end the search";
}

// At both depths, nested "(?:" groups and nested "[" classes must be rejected at compile time.
TEST(EcmascriptRegexp, DeepNestingIsAnErrorNotACrash) {
  const std::size_t depths[] = {1000, 100000};
  for (std::size_t depth : depths) {
    std::string groups;
    for (std::size_t i = 0; i < depth; ++i) groups += "(?:";
    groups += "a";
    for (std::size_t i = 0; i < depth; ++i) groups += ")";
    EXPECT_FALSE(whole(groups).has_value()) << depth;
    std::string classes(depth, '[');
    classes += "a" + std::string(depth, ']');
    EXPECT_FALSE(whole(classes).has_value()) << depth;
  }
}

}  // namespace
}  // namespace kemro::url_pattern
