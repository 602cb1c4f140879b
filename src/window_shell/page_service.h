// Page services: the native services that pages call through the bridge.
//
// A page calls "plugin:NAME|COMMAND" with JSON arguments. The bridge decides
// the call with the permission authority first; only an admitted call reaches
// the service's `invoke`, on the main thread, with the caller as the engine
// reported it and access to the scopes of the entries that admitted it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/fatal.h"
#include "window_shell/acl.h"

namespace kemro::shell {

class AppHandle;
struct RunEvent;

// A script a page service runs in every page the web view loads, as the
// document is created.
struct PageScript {
  enum class Frames { kTopFrameOnly, kAllFrames };
  std::string source;
  Frames frames = Frames::kTopFrameOnly;
};

// Who made a call, from the engine's side: never from anything page script
// can set.
struct Caller {
  std::string window_label;
  std::string webview_label;
  acl::Origin origin;
};

// The authority behind the bridge's lock.
struct GuardedAuthority {
  std::mutex mutex;
  acl::Authority authority;
};

// The scopes of an admitted call. Conversions into a service's entry form
// happen once per scope and are kept in the authority's caches; every access
// takes the authority's lock.
class CallScopes {
 public:
  CallScopes() = default;
  CallScopes(std::shared_ptr<GuardedAuthority> authority, std::vector<std::uint64_t> scope_ids,
             std::string service)
      : authority_(std::move(authority)), scope_ids_(std::move(scope_ids)),
        service_(std::move(service)) {}

  // The command scopes of the admitting entries, in entry order, as T.
  template <typename T>
  std::vector<std::shared_ptr<const T>> command(
      const std::function<T(const acl::Scope&)>& convert) const {
    std::vector<std::shared_ptr<const T>> result;
    if (!authority_) return result;
    std::lock_guard lock(authority_->mutex);
    auto& authority = authority_->authority;
    for (std::uint64_t id : scope_ids_) {
      auto scope = authority.command_scopes.find(id);
      if (scope == authority.command_scopes.end()) {
        fatal_stop("missing command scope for key " + std::to_string(id));
      }
      result.push_back(authority.command_scope_caches[id].get_or_convert<T>(scope->second, convert));
    }
    return result;
  }

  // The global scope of the called service as T, or nullptr when it has none.
  template <typename T>
  std::shared_ptr<const T> global(const std::function<T(const acl::Scope&)>& convert) const {
    if (!authority_) return nullptr;
    std::lock_guard lock(authority_->mutex);
    auto& authority = authority_->authority;
    const acl::Scope* scope = authority.global_scope(service_);
    if (scope == nullptr) return nullptr;
    return authority.global_scope_cache.get_or_convert<T>(*scope, convert);
  }

 private:
  std::shared_ptr<GuardedAuthority> authority_;
  std::vector<std::uint64_t> scope_ids_;
  std::string service_;
};

// The one-shot answer to a call. Exactly one of resolve/reject takes effect;
// later calls are ignored. A responder dropped unanswered rejects the call
// with "command returned no answer" so a page never waits for ever.
// Movable; must be used on the main thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, nlohmann::json payload)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(nlohmann::json value) const { finish(true, std::move(value)); }
  void reject(std::string message) const { finish(false, nlohmann::json(std::move(message))); }
  bool answered() const { return !state_ || state_->done; }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!done && sink) sink(false, nlohmann::json("command returned no answer"));
    }
    Sink sink;
    bool done = false;
  };
  void finish(bool ok, nlohmann::json payload) const {
    if (!state_ || state_->done) return;
    state_->done = true;
    if (state_->sink) state_->sink(ok, std::move(payload));
  }
  std::shared_ptr<State> state_;
};

// One admitted page call.
struct Invocation {
  std::string service;   // "opener"
  std::string command;   // "open_url"
  nlohmann::json args;   // always an object (the bridge rejects anything else)
  Caller caller;
  CallScopes scopes;
  Responder responder;
};

// A native service pages can call. All methods run on the main thread.
class PageService {
 public:
  virtual ~PageService() = default;

  // The service name pages use in "plugin:NAME|COMMAND".
  virtual std::string_view name() const = 0;

  // Set-up, once, at the build. `settings` is the configuration's value
  // under the service's name, or null when it has none. An error fails the
  // build.
  virtual Result<void> setup(AppHandle& app, const nlohmann::json& settings) {
    (void)app;
    (void)settings;
    return {};
  }

  // Scripts to run in every page.
  virtual std::vector<PageScript> page_scripts() const { return {}; }

  // Every run event reaches the services' handlers, in registration order,
  // before the application's own callback.
  virtual void on_run_event(AppHandle& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }

  // Handles an admitted call. The service answers through
  // `invocation.responder`, now or later. An unknown command must be
  // rejected with a message naming it.
  virtual void invoke(AppHandle& app, Invocation invocation) = 0;
};

}  // namespace kemro::shell
