// The URL Pattern Standard's canonicalisation ("encoding callbacks"): each
// puts one component text through the URL parser the way a URL would hold
// it, or fails when the URL parser rejects it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kemro::url_pattern::canonicalize {

Result<std::string> protocol(std::string_view value);
Result<std::string> username(std::string_view value);
Result<std::string> password(std::string_view value);
Result<std::string> hostname(std::string_view value);
Result<std::string> ipv6_hostname(std::string_view value);
// The port pattern text as a URL without a known scheme holds it (no port is
// dropped as a default port).
Result<std::string> port(std::string_view value);
// The port as a URL with scheme `protocol` would hold it (a default port
// becomes empty).
Result<std::string> port_for_protocol(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> pathname(std::string_view value);
Result<std::string> opaque_pathname(std::string_view value);
Result<std::string> search(std::string_view value);
Result<std::string> hash(std::string_view value);

}  // namespace kemro::url_pattern::canonicalize
