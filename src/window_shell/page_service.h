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

// The authority behind the bridge's lock. `authority` is filled before the
// record is shared between threads; from then on every reader goes through
// `locked`.
class GuardedAuthority {
 public:
  acl::Authority authority;

  // Runs `section` on the authority with the lock held and returns what it
  // returns. An exception that leaves `section` poisons the lock: the
  // authority may be half changed, so the process ends with the fatal stop
  // "permission authority lock poisoned: " and the exception's text. Any
  // thread.
  template <typename Section>
  decltype(auto) locked(Section&& section) {
    std::lock_guard lock(mutex_);
    try {
      return std::forward<Section>(section)(authority);
    } catch (const std::exception& failure) {
      fatal_stop(std::string(kPoisoned) + ": " + failure.what());
    } catch (...) {
      fatal_stop(kPoisoned);
    }
  }

 private:
  static constexpr std::string_view kPoisoned = "permission authority lock poisoned";
  std::mutex mutex_;
};

// The scopes of an admitted call. Conversions into a service's entry form
// happen once per scope and are kept in that scope's cache in the authority;
// every access takes the authority's lock.
class CallScopes {
 public:
  CallScopes() = default;
  CallScopes(std::shared_ptr<GuardedAuthority> authority, std::vector<std::uint64_t> scope_ids,
             std::string service)
      : authority_(std::move(authority)), scope_ids_(std::move(scope_ids)),
        service_(std::move(service)) {}

  // The command scopes of the admitting entries, in entry order, as T. A
  // scope number the authority lacks is the fatal stop "missing command
  // scope for key N".
  template <typename T>
  std::vector<std::shared_ptr<const T>> command(
      const std::function<T(const acl::Scope&)>& convert) const {
    if (!authority_) return {};
    return authority_->locked([&](acl::Authority& authority) {
      return authority.command_scope_forms<T>(scope_ids_, convert);
    });
  }

  // The global scope of the called service as T, or nullptr when it has none.
  template <typename T>
  std::shared_ptr<const T> global(const std::function<T(const acl::Scope&)>& convert) const {
    if (!authority_) return nullptr;
    return authority_->locked([&](acl::Authority& authority) {
      return authority.global_scope_form<T>(service_, convert);
    });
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
