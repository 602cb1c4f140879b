// Pattern strings of the URL Pattern Standard: parsing one into a part list,
// and turning a part list back into a regular expression (ECMAScript syntax)
// with its group names, or into the normalised pattern string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kemro::url_pattern {

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Part {
  PartType type = PartType::kFixedText;
  std::string value;
  Modifier modifier = Modifier::kNone;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// The standard's "options": the segment delimiter and automatic prefix code
// points (empty or one ASCII character) and case sensitivity.
struct CompileOptions {
  std::string delimiter;
  std::string prefix;
  bool ignore_case = false;
};

inline const CompileOptions kDefaultOptions{};
inline const CompileOptions kHostnameOptions{".", "", false};
inline const CompileOptions kPathnameOptions{"/", "/", false};

// Validates and encodes one fixed-text piece of a pattern string.
using EncodingCallback = Result<std::string> (*)(std::string_view input);

// The standard's "parse a pattern string"; fails on a tokenizing or parsing
// error and on an error of the encoding callback.
Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const CompileOptions& options,
                                               EncodingCallback encoding_callback);

struct RegularExpression {
  std::string source;             // ECMAScript regular expression syntax
  std::vector<std::string> names;  // group names, in group order
};
RegularExpression generate_regular_expression(const std::vector<Part>& parts,
                                              const CompileOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const CompileOptions& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

}  // namespace kemro::url_pattern
