// The URL Pattern Standard's constructor-string parser: splits a pattern
// such as "https://*.example.com/:path*" into its component patterns.
#pragma once

#include <string_view>

#include "base/error.h"
#include "url_pattern/url_pattern.h"

namespace kemro::url_pattern {

// The standard's "parse a constructor string" on the code points of
// `input`. Fails when the protocol's pattern does not compile.
Result<Init> parse_constructor_string(std::u32string_view input);

}  // namespace kemro::url_pattern
