// The permission authority of this application: the manifest catalogue, the
// granted-command table of the window "main", no denied commands, the
// home-folder command scope for opened paths and the opener's global scope of
// link patterns, with empty caches for the window shell to fill.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "window_shell/acl.h"

namespace kemro::config {

// Command scope 1: allow [{"path": "$HOME/**"}], deny [].
std::map<std::uint64_t, shell::acl::Scope> command_scopes();

// "opener": allow the four link patterns {"url": ...} in order, deny [].
std::map<std::string, shell::acl::Scope> global_scopes();

// The assembled authority, built on the calling thread. Fails only if a
// compiled-in pattern does not build; the caller owns the result.
Result<shell::acl::Authority> build_authority();

}  // namespace kemro::config
