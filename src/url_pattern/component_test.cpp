// A component answers as its regular expression does, also where its shape
// (a lone "*", fixed text alone) lets it answer without running it: line
// terminators, text that is not UTF-8, case-insensitive patterns.
#include "url_pattern/component.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url_pattern/canonicalize.h"

namespace kemro::url_pattern {
namespace {

struct ShapeCase {
  const char* pattern;
  EncodingCallback callback;
  const CompileOptions* options;
  Shape shape;
};

const CompileOptions kIgnoreCase{"", "", true};

const ShapeCase kShapeCases[] = {
    // The parts of "http://127.0.0.1:*" with its wildcard search, hash and path.
    {"http", &canonicalize::protocol, &kDefaultOptions, Shape::kExact},
    {"127.0.0.1", &canonicalize::hostname, &kHostnameOptions, Shape::kExact},
    {"*", &canonicalize::port, &kDefaultOptions, Shape::kAnything},
    {"*", &canonicalize::pathname, &kPathnameOptions, Shape::kAnything},
    {"", &canonicalize::search, &kDefaultOptions, Shape::kExact},
    {"caf\xc3\xa9", &canonicalize::hash, &kDefaultOptions, Shape::kExact},
    {"Mixed", &canonicalize::hash, &kIgnoreCase, Shape::kRegexp},
    {"*", &canonicalize::hash, &kIgnoreCase, Shape::kAnything},
    {"*?", &canonicalize::hash, &kDefaultOptions, Shape::kRegexp},
    {"/*", &canonicalize::pathname, &kPathnameOptions, Shape::kRegexp},
    {"a*", &canonicalize::hash, &kDefaultOptions, Shape::kRegexp},
    {"(.*)", &canonicalize::hash, &kDefaultOptions, Shape::kAnything},  // the same part as "*"
    {":name", &canonicalize::hash, &kDefaultOptions, Shape::kRegexp},
    {"{a}?", &canonicalize::hash, &kDefaultOptions, Shape::kRegexp},
};

const std::string_view kSubjects[] = {
    "", "http", "HTTP", "https", "127.0.0.1", "/app/page", "x=1", "caf\xc3\xa9", "CAF\xc3\x89",
    "mixed", "MIXED", "a\nb", "\r", "a\u2028", "\u2029b", "\u0085", "caf\xc3", "\xff",
    std::string_view("a\0b", 3),
};

TEST(ComponentShape, AnswersAsTheRegularExpressionDoes) {
  for (const ShapeCase& entry : kShapeCases) {
    auto component = compile_component(entry.pattern, entry.callback, *entry.options);
    ASSERT_TRUE(component.has_value()) << entry.pattern;
    EXPECT_EQ(component->shape, entry.shape) << entry.pattern;
    for (std::string_view subject : kSubjects) {
      const auto expected = component->regexp.matches(subject);
      const auto actual = component->matches(subject);
      ASSERT_EQ(actual.has_value(), expected.has_value()) << entry.pattern << " on " << subject;
      if (expected) {
        EXPECT_EQ(*actual, *expected) << entry.pattern << " on " << subject;
      }
    }
  }
}

}  // namespace
}  // namespace kemro::url_pattern
