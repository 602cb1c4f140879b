#include "url_pattern/component.h"

#include <array>

namespace kemro::url_pattern {

Result<Component> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                    const CompileOptions& options) {
  auto parts = parse_pattern_string(input, options, encoding_callback);
  if (!parts) return fail(parts.error());
  RegularExpression expression = generate_regular_expression(*parts, options);
  auto regexp = Regexp::compile(expression.source, options.ignore_case
                                                       ? CaseSensitivity::kInsensitive
                                                       : CaseSensitivity::kSensitive);
  if (!regexp) return fail(regexp.error());
  bool has_regexp_groups = false;
  for (const Part& part : *parts) has_regexp_groups = has_regexp_groups || part.type == PartType::kRegexp;
  return Component{generate_pattern_string(*parts, options), std::move(*regexp),
                   std::move(expression.names), has_regexp_groups};
}

bool protocol_component_matches_special_scheme(const Component& protocol) {
  static constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp", "file", "http",
                                                                   "https", "ws", "wss"};
  for (std::string_view scheme : kSpecialSchemes) {
    // A limit reached while testing a scheme counts as no match.
    if (protocol.regexp.matches(scheme).value_or(false)) return true;
  }
  return false;
}

}  // namespace kemro::url_pattern
