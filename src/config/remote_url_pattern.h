// The remote-address pattern of the granted commands: the URL pattern a
// remote page's address must match for the page to call a granted command.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "url_pattern/url_pattern.h"
#include "window_shell/acl.h"

namespace kemro::config {

// Builds the pattern from `text`, a URL Pattern constructor string without
// base URL (here always "http://127.0.0.1:*"). Missing or empty search and
// hash, and a missing, empty or "/" pathname, become "*"; the pattern is
// compiled with the default (case-sensitive) options. Returns the compiled
// pattern paired with a copy of `text`, or the URL-pattern error (a text
// without protocol is one).
//
// The compiled pattern is immutable and shared: calls with the same text get
// handles to one compiled form for as long as any of those handles lives, so
// the 96 entries of the grant hold one compile between them. Each result
// holds its own copy of the text. Any thread.
Result<shell::acl::RemoteUrlPattern> remote_url_pattern(std::string_view text);

// The same pattern compiled afresh, shared with nothing: what
// remote_url_pattern compiles when no handle for `text` is alive. Any thread.
Result<std::shared_ptr<const url_pattern::UrlPattern>> compile_remote_url_pattern(
    std::string_view text);

}  // namespace kemro::config
