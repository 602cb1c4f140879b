// Permission records of the window shell: the manifest catalogue, the
// granted-command table and the scopes, and the decision whether a page may
// call a service command.
//
// The program builds these records once (see src/config); the window shell
// owns them afterwards, keeps them behind one lock of its own and consults
// them on every page call. Nothing here touches GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "url_pattern/url_pattern.h"

namespace kemro::shell::acl {

// A scope value: any JSON value; objects keep their members sorted by key.
using ScopeValue = nlohmann::json;

enum class Target : std::uint8_t { kMacOS, kWindows, kLinux, kAndroid, kIOS };

struct Permission {
  std::string identifier;
  std::optional<std::uint64_t> version;  // never zero when present
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<Target>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // written order, never sorted
};

// Maps by identifier are looked up by any string view, without a copy.
struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Sorted by key bytes ("core" before "core:app").
using ManifestCatalogue = std::map<std::string, Manifest, std::less<>>;

// A window or web-view label pattern: plain text, where "*" stands for any
// run of characters and "?" for one. "main" matches only "main".
class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The pattern a remote page's address must match, with the text it was built
// from (kept verbatim).
struct RemoteUrlPattern {
  std::shared_ptr<const url_pattern::UrlPattern> pattern;
  std::string text;
};

struct LocalContext {};
using ExecutionContext = std::variant<LocalContext, RemoteUrlPattern>;

struct ResolvedEntry {
  ExecutionContext context;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

// Command key ("plugin:opener|open_url") to its resolved entries.
using CommandTable = std::map<std::string, std::vector<ResolvedEntry>>;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// Scope values converted into a service's own entry form, at most one
// conversion per form (keyed by the form's type). Filled on first use.
class ScopeCache {
 public:
  // The converted form T of `scope`, converting with `convert` on first use.
  template <typename T>
  std::shared_ptr<const T> get_or_convert(const Scope& scope,
                                          const std::function<T(const Scope&)>& convert) {
    auto found = forms_.find(std::type_index(typeid(T)));
    if (found != forms_.end()) return std::static_pointer_cast<const T>(found->second);
    auto converted = std::make_shared<const T>(convert(scope));
    forms_.emplace(std::type_index(typeid(T)), converted);
    return converted;
  }
  bool empty() const { return forms_.empty(); }

 private:
  std::map<std::type_index, std::shared_ptr<const void>> forms_;
};

// Where a page call comes from, as the engine reports it.
struct Origin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string url;  // the page address, for a remote origin
};

struct CallSite {
  std::string_view command_key;  // as the page sent it
  std::string_view window_label;
  std::string_view webview_label;
  const Origin& origin;
};

// The permission authority. Not thread-safe: the window shell holds it behind
// a lock of its own.
struct Authority {
  ManifestCatalogue catalogue;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;
  // One cache per command scope, by scope number, and one per global scope,
  // by service name: a converted form belongs to exactly one scope.
  std::map<std::uint64_t, ScopeCache> command_scope_caches;
  std::map<std::string, ScopeCache> global_scope_caches;

  // The decision for one call: nullopt when refused, otherwise the entries
  // that admit it, in table order (pointers into allowed_commands).
  std::optional<std::vector<const ResolvedEntry*>> resolve_access(const CallSite& call) const;

  // The command scopes numbered `scope_ids`, in that order. A number the
  // command scopes lack is the fatal stop "missing command scope for key N".
  std::vector<const Scope*> command_scopes_for(std::span<const std::uint64_t> scope_ids) const;
  // The global scope of `service`, or nullptr.
  const Scope* global_scope(std::string_view service) const;

  // The command scopes numbered `scope_ids` as T, in that order, each
  // converted by `convert` on its first use and then served from that
  // scope's cache. A missing number stops as command_scopes_for does.
  template <typename T>
  std::vector<std::shared_ptr<const T>> command_scope_forms(
      std::span<const std::uint64_t> scope_ids, const std::function<T(const Scope&)>& convert) {
    std::vector<const Scope*> scopes = command_scopes_for(scope_ids);
    std::vector<std::shared_ptr<const T>> forms;
    forms.reserve(scopes.size());
    for (std::size_t index = 0; index < scopes.size(); ++index) {
      forms.push_back(
          command_scope_caches[scope_ids[index]].get_or_convert<T>(*scopes[index], convert));
    }
    return forms;
  }

  // The global scope of `service` as T, converted on first use and then
  // served from that service's cache; nullptr when the service has none.
  template <typename T>
  std::shared_ptr<const T> global_scope_form(std::string_view service,
                                             const std::function<T(const Scope&)>& convert) {
    const Scope* scope = global_scope(service);
    if (scope == nullptr) return nullptr;
    return global_scope_caches[std::string(service)].get_or_convert<T>(*scope, convert);
  }
};

// The scope numbers of `entries`, in entry order; entries without one add
// nothing.
std::vector<std::uint64_t> scope_ids_of(const std::vector<const ResolvedEntry*>& entries);

// The refusal text for a call the authority does not admit.
std::string not_allowed_message(std::string_view command_key);

}  // namespace kemro::shell::acl
