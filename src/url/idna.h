// UTS #46 ToASCII (non-transitional processing, CheckBidi and CheckJoiners
// on) over ICU's UTS #46 mapping data, for the URL host parser. Internal to
// kemro_url; `domain_to_ascii` in url.h is the public entry point.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kemro::url::idna {

enum class Strictness { kLenient, kStrict };

// UTS #46 ToASCII of `domain` (well-formed UTF-8). kLenient runs it with
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, kStrict with them
// on. Fails when UTS #46 records any error. Thread-safe.
Result<std::string> to_ascii(std::string_view domain, Strictness strictness);

}  // namespace kemro::url::idna
