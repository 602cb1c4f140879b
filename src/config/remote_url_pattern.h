// The remote-address pattern of the granted commands: the URL pattern a
// remote page's address must match for the page to call a granted command.
#pragma once

#include <string_view>

#include "base/error.h"
#include "window_shell/acl.h"

namespace kemro::config {

// Builds the pattern from `text`, a URL Pattern constructor string without
// base URL (here always "http://127.0.0.1:*"). Missing or empty search and
// hash, and a missing, empty or "/" pathname, become "*"; the pattern is
// compiled with the default (case-sensitive) options. Returns a new shared
// pattern paired with a copy of `text`, or the URL-pattern error (a text
// without protocol is one). Any thread.
Result<shell::acl::RemoteUrlPattern> remote_url_pattern(std::string_view text);

}  // namespace kemro::config
