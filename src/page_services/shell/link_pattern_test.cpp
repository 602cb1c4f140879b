#include "page_services/shell/link_pattern.h"

#include <gtest/gtest.h>

namespace kemro::page_services::shell {
namespace {

struct Case {
  std::string_view address;
  bool opens;
};

class LinkPatternTest : public ::testing::Test {
 protected:
  LinkPattern pattern_ = LinkPattern::create(kLinkPattern).value();
};

TEST_F(LinkPatternTest, AcceptsOnlyTheFourSchemesFollowedByAWordCharacterAndMore) {
  const Case cases[] = {
      // A word character, then at least one more character.
      {"mailto:ab", true},
      {"mailto:a", false},
      {"mailto:", false},
      {"mailto:a@example.org", true},
      {"tel:12", true},
      {"tel:1", false},
      {"tel:+1", false},        // "+" is no word character
      {"tel:+4930123", false},  // the word character must come first
      {"https://a/", true},
      {"https://a", false},
      {"https://example.org/path?q=1", true},
      {"http://a/", true},
      {"http://_x", true},  // the underscore is a word character
      {"https://-a/", false},
      {"https:///a", false},
      {"ftp://x/y", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"HTTPS://a/", false},  // case-sensitive
      {" https://a/", false},  // anchored at the start
      {"", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(pattern_.matches(test.address), test.opens) << test.address;
  }
}

TEST_F(LinkPatternTest, WordCharactersAreUnicodeOnes) {
  const Case cases[] = {
      {"https://\xC3\xBC/", true},               // "ü"
      {"mailto:\xE5\x90\x8D\xE5\x89\x8D", true},  // "名前": a word character and one more
      {"mailto:\xE5\x90\x8D", false},             // "名" alone
      {"tel:\xD9\xA1\xD9\xA2", true},             // Arabic-Indic digits
      {"https://\xE2\x82\xAC/", false},           // "€" is a symbol, not a word character
  };
  for (const Case& test : cases) {
    EXPECT_EQ(pattern_.matches(test.address), test.opens) << test.address;
  }
}

TEST_F(LinkPatternTest, TheTrailingCharactersStopAtALineFeed) {
  const Case cases[] = {
      {"https://a\n", false},
      {"https://a\nb", false},
      {"https://ab\n", true},  // "b" is the one more character
      {"mailto:a\n\n", false},
      {"https://a\r", true},  // only a line feed ends a line
  };
  for (const Case& test : cases) {
    EXPECT_EQ(pattern_.matches(test.address), test.opens) << testing::PrintToString(test.address);
  }
}

TEST_F(LinkPatternTest, InvalidUtf8NeverMatches) {
  const std::string addresses[] = {"https://ab\xFF", "https://\xC3(x", std::string("https://a\0b", 11)};
  EXPECT_FALSE(pattern_.matches(addresses[0]));
  EXPECT_FALSE(pattern_.matches(addresses[1]));
  // An embedded NUL is an ordinary character, matched through the length.
  EXPECT_TRUE(pattern_.matches(addresses[2]));
}

TEST(LinkPatternCompileTest, ABrokenExpressionFailsWithItsPosition) {
  Result<LinkPattern> pattern = LinkPattern::create("^(unclosed");
  ASSERT_FALSE(pattern);
  EXPECT_TRUE(pattern.error().message().starts_with("cannot compile the link pattern at offset 10"))
      << pattern.error().message();
}

}  // namespace
}  // namespace kemro::page_services::shell
