// The manifest catalogue: for every page service a grant can name, its
// permissions (one allow/deny pair per command) and its default set, plus the
// core set that gathers the default sets of the window shell's own services.
//
// All data is compiled in; `manifest_catalogue()` builds the records from
// tables of command names on the calling thread and cannot fail.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "window_shell/acl.h"

namespace kemro::config {

// The link patterns of the opener's "allow-default-urls" permission, in
// order ("mailto:*" first). The opener's global scope carries the same values.
std::span<const std::string_view> default_url_patterns();

// The scope value {"url": pattern}.
shell::acl::ScopeValue url_scope_value(std::string_view pattern);

// The twelve manifests ("core", "core:app" ... "core:window", "opener",
// "shell") with their 343 permissions. The caller owns the result.
shell::acl::ManifestCatalogue manifest_catalogue();

}  // namespace kemro::config
