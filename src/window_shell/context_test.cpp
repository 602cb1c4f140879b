/*
 * Tests asset lookup and SemanticVersion parsing and formatting with case tables. Lookup cases
 * check exact, case-sensitive, whole-key matching and that the returned span points at the static
 * bytes. Every valid version must parse to the expected fields and format back to its own text.
 * Every invalid one must fail with the common message prefix.
 */
#include "window_shell/context.h"

#include <array>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kemro::shell {
namespace {

using namespace std::string_view_literals;

constexpr std::uint8_t kIndexBytes[] = {1, 2, 3};
constexpr std::uint8_t kStyleBytes[] = {4, 5};
constexpr Asset kAssets[] = {
    {"/index.html", kIndexBytes},
    {"/style.css", kStyleBytes},
};

TEST(AssetTable, FindsOnlyTheExactKey) {
  AssetTable table(kAssets);
  struct Case {
    std::string_view key;
    // A nullptr value marks a key that must not be found.
    const std::uint8_t* bytes;  // nullptr: not found
  };
  const Case cases[] = {
      {"/index.html", kIndexBytes},
      {"/style.css", kStyleBytes},
      {"index.html", nullptr},      // the key has its leading slash
      {"/INDEX.HTML", nullptr},     // keys are case-sensitive
      {"/index.htm", nullptr},      // no prefix match
      {"/index.html/", nullptr},
      {"/index.html\0"sv, nullptr},  // a NUL is part of the key
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto found = table.get(c.key);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.key;
    } else {
      ASSERT_TRUE(found.has_value()) << c.key;
      // Comparing data pointers shows that get returns a view of kIndexBytes itself.
      EXPECT_EQ(found->data(), c.bytes) << c.key;  // the static bytes, not a copy
    }
  }
}

TEST(AssetTable, EmptyTableFindsNothing) {
  AssetTable table;
  EXPECT_FALSE(table.get("/index.html").has_value());
  // global_csp_hashes returns an empty span whatever the table holds.
  EXPECT_TRUE(table.global_csp_hashes().empty());
}

TEST(SemanticVersion, ParsesValidTexts) {
  struct Case {
    std::string_view text;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"0.2.1", {0, 2, 1, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha", {1, 2, 3, "alpha", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.2.3-0.3.7", {1, 2, 3, "0.3.7", ""}},
      {"1.2.3-x-y-z.--", {1, 2, 3, "x-y-z.--", ""}},
      {"1.2.3-0alpha", {1, 2, 3, "0alpha", ""}},  // not numeric: a leading zero is fine
      {"1.2.3+build.5", {1, 2, 3, "", "build.5"}},
      {"1.2.3+001", {1, 2, 3, "", "001"}},        // build metadata may have leading zeros
      {"1.2.3-rc.1+sha.5114f85", {1, 2, 3, "rc.1", "sha.5114f85"}},
      {"1.2.3-a-b+c-d", {1, 2, 3, "a-b", "c-d"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    auto parsed = SemanticVersion::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected) << c.text;
    // This checks the round trip: to_string must reproduce the exact input text.
    EXPECT_EQ(parsed->to_string(), c.text) << c.text;
  }
}

TEST(SemanticVersion, RejectsEverythingElse) {
  const std::string_view cases[] = {
      "",
      "0",
      "0.2",
      "0.2.",
      ".2.1",
      "0..1",
      "0.2.1.",
      "0.2.1.4",
      "v0.2.1",
      " 0.2.1",
      "0.2.1 ",
      "0.2.1\n",
      "00.2.1",
      "0.02.1",
      "0.2.01",
      "-1.2.3",
      "+1.2.3",
      "1.2.-3",
      "a.b.c",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-+b",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3-01",          // numeric pre-release with a leading zero
      "1.2.3-a_b",
      "1.2.3+b+c",
      "1.2.3+b..c",
      "1.2.3-é",
      "18446744073709551616.0.0",  // one past the 64-bit range
      "99999999999999999999999.0.0",
      "0.2.1\0"sv,
  };
  for (std::string_view text : cases) {
    auto parsed = SemanticVersion::parse(text);
    EXPECT_FALSE(parsed.has_value()) << '"' << text << '"';
    if (!parsed) {
      // All failures come from the one lambda in parse, which starts each message with this
      // prefix.
      EXPECT_TRUE(parsed.error().message().starts_with("invalid version \"")) << text;
    }
  }
}

TEST(SemanticVersion, TextFormLeavesOutEmptyParts) {
  // Empty pre-release and build parts leave no '-' or '+' in the text.
  EXPECT_EQ((SemanticVersion{0, 2, 1, "", ""}).to_string(), "0.2.1");
  EXPECT_EQ((SemanticVersion{1, 0, 0, "", "b"}).to_string(), "1.0.0+b");
  EXPECT_EQ((SemanticVersion{1, 0, 0, "rc", ""}).to_string(), "1.0.0-rc");
}

}  // namespace
}  // namespace kemro::shell
