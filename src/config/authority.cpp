/*
 * Builds the permission authority from compiled-in data: the manifest catalogue, the
 * granted-command table resolved from it, one command scope for the home folder under
 * kHomeFolderScope, and one global scope for the opener service. An empty cache is added for every
 * scope. Errors from resolving grants or compiling patterns are passed up unchanged, so nothing
 * here stops the process.
 */
#include "config/authority.h"

#include <utility>
#include <vector>

#include "config/grant.h"
#include "config/manifests.h"

namespace kemro::config {

std::map<std::uint64_t, shell::acl::Scope> command_scopes() {
  shell::acl::ScopeValue home = shell::acl::ScopeValue::object();
  home["path"] = "$HOME/**";
  std::map<std::uint64_t, shell::acl::Scope> scopes;
  scopes.emplace(kHomeFolderScope, shell::acl::Scope{.allow = {std::move(home)}, .deny = {}});
  return scopes;
}

std::map<std::string, shell::acl::Scope> global_scopes() {
  shell::acl::Scope opener;
  // Patterns are appended in the order default_url_patterns yields them, so the allow list keeps
  // that order.
  for (std::string_view pattern : default_url_patterns()) {
    opener.allow.push_back(url_scope_value(pattern));
  }
  std::map<std::string, shell::acl::Scope> scopes;
  scopes.emplace("opener", std::move(opener));
  return scopes;
}

namespace {

// An empty cache for every key of `scopes`, built in one pass from the
// sorted keys.
template <typename Key>
std::map<Key, shell::acl::ScopeCache> empty_caches(const std::map<Key, shell::acl::Scope>& scopes) {
  std::map<Key, shell::acl::ScopeCache> caches;
  // Map iteration already yields ascending keys, so hinting at end() makes each insertion constant
  // time.
  for (const auto& entry : scopes) caches.emplace_hint(caches.end(), entry.first, shell::acl::ScopeCache{});
  return caches;
}

}  // namespace

Result<shell::acl::Authority> build_authority() {
  shell::acl::ManifestCatalogue catalogue = manifest_catalogue();
  auto keys = granted_command_keys(catalogue);
  // The error is rewrapped because this function's Result type differs from the one returned by
  // the inner call.
  if (!keys) return std::unexpected(keys.error());
  auto table = granted_commands(std::move(*keys));
  if (!table) return std::unexpected(table.error());
  std::map<std::uint64_t, shell::acl::Scope> by_number = command_scopes();
  std::map<std::string, shell::acl::Scope> by_service = global_scopes();
  auto command_caches = empty_caches(by_number);
  auto global_caches = empty_caches(by_service);
  // Denied commands stay empty, so only the allowed table decides admission.
  return shell::acl::Authority{
      .catalogue = std::move(catalogue),
      .allowed_commands = std::move(*table),
      .denied_commands = {},
      .command_scopes = std::move(by_number),
      .global_scopes = std::move(by_service),
      .command_scope_caches = std::move(command_caches),
      .global_scope_caches = std::move(global_caches),
  };
}

}  // namespace kemro::config
