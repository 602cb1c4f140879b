// The permission grant of the window "main" and the granted-command table it
// resolves to.
//
// The grant names permissions and sets by qualified identifier; resolving it
// through the manifest catalogue gives the command keys pages may call. The
// table gives each key two entries: one for the application's own pages and
// one for pages from "http://127.0.0.1:*", both for the window "main".
// Everything here runs on the calling thread and keeps no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "window_shell/acl.h"

namespace kemro::config {

// A permission reached by resolving an identifier, with the key of the
// manifest that holds it. Points into the catalogue it was resolved through.
struct ResolvedPermission {
  std::string_view manifest_key;
  const shell::acl::Permission* permission;
};

// Resolves a qualified identifier ("core:window:default",
// "opener:allow-open-path"), split at its last colon: a set stands for its
// members (bare members within the same manifest, qualified ones in their
// own), anything else for the permission of that identifier. Fails on an
// unqualified identifier, an unknown manifest or identifier, or a set that
// contains itself. Permissions come in the sets' written order; one reached
// twice is listed twice.
Result<std::vector<ResolvedPermission>> resolve_identifier(
    const shell::acl::ManifestCatalogue& catalogue, std::string_view qualified);

// The name pages use for the service of a manifest: the bare name for the
// window shell's own services ("core:window" gives "window"), the key itself
// otherwise ("opener").
std::string_view service_name(std::string_view manifest_key);

// "plugin:" + service name + "|" + command.
std::string command_key(std::string_view manifest_key, std::string_view command);

// The command scope that limits opened paths to the user's home folder.
inline constexpr std::uint64_t kHomeFolderScope = 1;

// The window "main"'s command keys with their scope numbers, resolved from
// the grant: the core set, the opener's default set and "allow-open-path"
// (with the home-folder scope), and the process-launch service's default
// set. Fails only if the catalogue lacks something the grant names.
Result<std::map<std::string, std::optional<std::uint64_t>>> granted_command_keys(
    const shell::acl::ManifestCatalogue& catalogue);

// The granted-command table for `keys`, which it takes over: per key, in key
// order, a local entry and then a remote entry for "http://127.0.0.1:*", each
// with its own compiled window pattern "main", no web-view patterns and the
// key's scope number. The remote entries share one compiled pattern. Fails if
// a pattern does not build.
Result<shell::acl::CommandTable> granted_commands(
    std::map<std::string, std::optional<std::uint64_t>> keys);

}  // namespace kemro::config
