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
  for (std::string_view pattern : default_url_patterns()) {
    opener.allow.push_back(url_scope_value(pattern));
  }
  std::map<std::string, shell::acl::Scope> scopes;
  scopes.emplace("opener", std::move(opener));
  return scopes;
}

Result<shell::acl::Authority> build_authority() {
  shell::acl::ManifestCatalogue catalogue = manifest_catalogue();
  auto keys = granted_command_keys(catalogue);
  if (!keys) return std::unexpected(keys.error());
  auto table = granted_commands(*keys);
  if (!table) return std::unexpected(table.error());
  std::map<std::uint64_t, shell::acl::Scope> by_number = command_scopes();
  std::map<std::uint64_t, shell::acl::ScopeCache> caches;
  for (const auto& entry : by_number) caches.emplace_hint(caches.end(), entry.first,
                                                          shell::acl::ScopeCache{});
  return shell::acl::Authority{
      .catalogue = std::move(catalogue),
      .allowed_commands = std::move(*table),
      .denied_commands = {},
      .command_scopes = std::move(by_number),
      .global_scopes = global_scopes(),
      .command_scope_caches = std::move(caches),
      .global_scope_cache = {},
  };
}

}  // namespace kemro::config
