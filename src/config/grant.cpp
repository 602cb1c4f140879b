/*
 * Turns the main window's grant lines into the table of permitted commands. Each qualified
 * identifier is resolved against the manifest catalogue into concrete permissions, expanding
 * permission sets recursively and failing on unknown names and on sets that contain themselves.
 * Every allowed command becomes a key "plugin:<service>|<command>" carrying its grant line's scope
 * number. granted_commands then gives each key two entries, one for local pages and one for remote
 * pages matching the local backend pattern, both limited to the window labelled "main".
 */
#include "config/grant.h"

#include <algorithm>

#include "config/remote_url_pattern.h"

namespace kemro::config {

namespace {

using shell::acl::Manifest;
using shell::acl::ManifestCatalogue;

constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kLocalBackendPages = "http://127.0.0.1:*";

// One line of the grant: a qualified identifier and the command scope the
// commands it reaches run with.
struct GrantLine {
  std::string_view identifier;
  std::optional<std::uint64_t> scope;
};

// The lines are read in this order. When several lines reach the same command, the first scope
// that is set wins, so a command reached by both opener:default and opener:allow-open-path still
// gets kHomeFolderScope.
constexpr GrantLine kMainWindowGrant[] = {
    {"core:default", std::nullopt},
    {"opener:default", std::nullopt},
    {"opener:allow-open-path", kHomeFolderScope},
    {"shell:default", std::nullopt},
};

// Collects permissions for one top-level identifier, appending to found_ in resolution order as
// nested sets are expanded.
class Resolver {
 public:
  explicit Resolver(const ManifestCatalogue& catalogue) : catalogue_(catalogue) {}

  Result<void> resolve_qualified(std::string_view qualified) {
    // rfind splits at the last colon, so "core:default" gives manifest "core" and identifier
    // "default". Likewise, "core:window:default" gives manifest "core:window".
    std::size_t colon = qualified.rfind(':');
    if (colon == std::string_view::npos) {
      return fail("permission identifier \"" + std::string(qualified) + "\" names no manifest");
    }
    return resolve_in(qualified.substr(0, colon), qualified.substr(colon + 1));
  }

  // Moves the collected list out; meant to be called once, after resolution has finished.
  std::vector<ResolvedPermission> take() { return std::move(found_); }

 private:
  Result<void> resolve_in(std::string_view manifest_key, std::string_view identifier) {
    auto manifest = catalogue_.find(manifest_key);
    if (manifest == catalogue_.end()) {
      return fail("unknown permission manifest \"" + std::string(manifest_key) + "\"");
    }
    const Manifest& record = manifest->second;
    const shell::acl::PermissionSet* set = nullptr;
    // A name is matched first against the default set's identifier, then against the named sets,
    // and only then looked up as a single permission.
    if (record.default_set && record.default_set->identifier == identifier) {
      set = &*record.default_set;
    } else if (auto named = record.permission_sets.find(identifier);
               named != record.permission_sets.end()) {
      set = &named->second;
    }
    // Builds "manifest:identifier" lazily, only for error messages.
    auto qualified = [&] { return manifest->first + ":" + std::string(identifier); };
    if (set == nullptr) {
      auto permission = record.permissions.find(identifier);
      if (permission == record.permissions.end()) {
        return fail("unknown permission \"" + qualified() + "\"");
      }
      found_.push_back({manifest->first, &permission->second});
      return {};
    }
    // open_sets_ holds the chain of sets being expanded right now. Meeting one of them again means
    // a set contains itself, which would otherwise recurse without end.
    if (std::ranges::find(open_sets_, set) != open_sets_.end()) {
      return fail("permission set \"" + qualified() + "\" contains itself");
    }
    open_sets_.push_back(set);
    for (const std::string& member : set->permissions) {
      // Unqualified members are looked up in the set's own manifest, while a member with a colon
      // is resolved from the top as a qualified identifier.
      auto resolved = member.find(':') == std::string::npos ? resolve_in(manifest->first, member)
                                                            : resolve_qualified(member);
      // The first failing member ends the whole expansion, and its error is returned unchanged.
      if (!resolved) return resolved;
    }
    // Popping only after all members lets the same set be reached again through a sibling branch
    // without counting as a cycle.
    open_sets_.pop_back();
    return {};
  }

  const ManifestCatalogue& catalogue_;
  std::vector<ResolvedPermission> found_;
  std::vector<const shell::acl::PermissionSet*> open_sets_;  // being expanded, outermost first
};

}  // namespace

Result<std::vector<ResolvedPermission>> resolve_identifier(const ManifestCatalogue& catalogue,
                                                           std::string_view qualified) {
  Resolver resolver(catalogue);
  if (auto resolved = resolver.resolve_qualified(qualified); !resolved) {
    return std::unexpected(resolved.error());
  }
  return resolver.take();
}

std::string_view service_name(std::string_view manifest_key) {
  // Only the "core:" prefix is removed: "core:window" becomes "window", and "opener" stays as it
  // is.
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  return manifest_key;
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  constexpr std::string_view kPlugin = "plugin:";
  std::string_view service = service_name(manifest_key);
  std::string key;
  // Reserves the exact length. For "opener" and "open_path" that is 7 + 6 + 1 + 9 = 23 characters.
  key.reserve(kPlugin.size() + service.size() + 1 + command.size());
  key += kPlugin;
  key += service;
  key += '|';
  key += command;
  return key;
}

Result<std::map<std::string, std::optional<std::uint64_t>>> granted_command_keys(
    const ManifestCatalogue& catalogue) {
  std::map<std::string, std::optional<std::uint64_t>> keys;
  for (const GrantLine& line : kMainWindowGrant) {
    auto permissions = resolve_identifier(catalogue, line.identifier);
    if (!permissions) return std::unexpected(permissions.error());
    for (const ResolvedPermission& resolved : *permissions) {
      for (const std::string& command : resolved.permission->commands_allow) {
        // For a repeated key, try_emplace keeps the first line's entry. A later line only fills a
        // scope that is still empty and never replaces one already set.
        auto [slot, inserted] = keys.try_emplace(command_key(resolved.manifest_key, command),
                                                 line.scope);
        if (!inserted && !slot->second) slot->second = line.scope;
      }
    }
  }
  return keys;
}

Result<shell::acl::CommandTable> granted_commands(
    std::map<std::string, std::optional<std::uint64_t>> keys) {
  shell::acl::CommandTable table;
  while (!keys.empty()) {
    // Taking begin() each time walks the keys in ascending order, and extract hands over each key
    // string without copying it.
    auto node = keys.extract(keys.begin());
    std::optional<std::uint64_t> scope = node.mapped();
    // Each entry owns its own window pattern, so the label is compiled once for each of the two
    // entries.
    auto local_window = shell::acl::LabelPattern::compile(kMainWindow);
    if (!local_window) return std::unexpected(local_window.error());
    shell::acl::ResolvedEntry local{.context = shell::acl::LocalContext{},
                                    .windows = {std::move(*local_window)},
                                    .webviews = {},
                                    .scope_id = scope};
    auto remote_pattern = remote_url_pattern(kLocalBackendPages);
    if (!remote_pattern) return std::unexpected(remote_pattern.error());
    auto remote_window = shell::acl::LabelPattern::compile(kMainWindow);
    if (!remote_window) return std::unexpected(remote_window.error());
    shell::acl::ResolvedEntry remote{.context = std::move(*remote_pattern),
                                     .windows = {std::move(*remote_window)},
                                     .webviews = {},
                                     .scope_id = scope};
    std::vector<shell::acl::ResolvedEntry> entries;
    entries.reserve(2);
    entries.push_back(std::move(local));
    entries.push_back(std::move(remote));
    // Keys arrive in ascending order, so hinting at end() appends each one at constant cost.
    table.emplace_hint(table.end(), std::move(node.key()), std::move(entries));  // in key order
  }
  return table;
}

}  // namespace kemro::config
