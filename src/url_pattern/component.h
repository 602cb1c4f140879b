// One compiled component of a URL pattern (the standard's "component"):
// the normalised pattern string, its regular expression and group names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "url_pattern/pattern_parser.h"
#include "url_pattern/regexp.h"

namespace kemro::url_pattern {

struct Component {
  std::string pattern_string;
  Regexp regexp;
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
};

// The standard's "compile a component"; fails on a pattern-string error, an
// encoding-callback error or a regular expression that does not compile.
Result<Component> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                    const CompileOptions& options);

// Whether the protocol component matches any special scheme.
bool protocol_component_matches_special_scheme(const Component& protocol);

}  // namespace kemro::url_pattern
