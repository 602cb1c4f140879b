// The event service ("event"): pages listen for named events and emit them
// to each other.
//
//   listen   {event, target?, handler} -> event id
//   unlisten {event, eventId}          -> null (an unknown id changes nothing)
//   emit     {event, payload?}         -> null, to every listener
//   emit_to  {target, event, payload?} -> null, to the listeners of target
//
// A handler is a page callback id (registered through the bridge's
// bootstrap script); delivery calls it with {event, id, payload}. A target
// is a label ("main") or {kind, label?} with kind "Any", "AnyLabel", "App",
// "Window", "Webview" or "WebviewWindow". A listener whose target is "Any"
// (the default) hears every event of its name; one with a label hears emits
// to all and emits to that label; one with "App" hears emits to all and to
// the application. Listeners of a page are dropped when its document goes
// away. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell/services/command_service.h"

typedef struct _WebKitWebView WebKitWebView;

namespace kemro::shell::services {

// Event names hold only ASCII letters and digits, "-", "/", ":" and "_",
// and are not empty.
Result<void> check_event_name(std::string_view name);

struct EventTarget {
  enum class Kind { kAny, kAnyLabel, kApp, kWindow, kWebview, kWebviewWindow };
  Kind kind = Kind::kAny;
  std::string label;  // for the labelled kinds

  // From a page's argument: a label text or {kind, label}.
  static Result<EventTarget> parse(const Json& value);
  bool has_label() const;
};

// The listeners of every page, and delivery to them. Shared by the event
// service and the services that raise events of their own (menu).
class EventHub {
 public:
  struct Listener {
    std::uint64_t id;
    std::string event;
    EventTarget target;
    std::string webview_label;  // the page that listens
    std::uint64_t handler;      // its callback id
  };

  EventHub();
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Adds a listener of the page in `webview_label` and returns its id.
  // Watches that page's web view in `host` (when it has one) so the
  // listener goes when the document does.
  std::uint64_t listen(Host& host, std::string event, EventTarget target,
                       std::string webview_label, std::uint64_t handler);
  // Removes the listener `id` of `event`; false when there was none.
  bool unlisten(std::string_view event, std::uint64_t id);
  // Delivers `payload` to the listeners of `event`: all of them without a
  // target, else those that hear `target`. Listeners of pages that are gone
  // are dropped.
  void emit(Host& host, std::string_view event, const Json& payload,
            const std::optional<EventTarget>& target = std::nullopt);
  // Drops the listeners of the page in `webview_label`.
  void forget_page(std::string_view webview_label);

  const std::vector<Listener>& listeners() const;

  struct State;  // shared with the web views' signal handlers

 private:
  void watch(Host& host, const std::string& webview_label);
  std::shared_ptr<State> state_;
};

class EventService final : public CommandService {
 public:
  explicit EventService(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {}
  std::string_view name() const override { return "event"; }

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;

 private:
  Result<Json> listen(const Call& call);
  Result<Json> unlisten(const Call& call);
  Result<Json> emit(const Call& call);
  Result<Json> emit_to(const Call& call);
  std::shared_ptr<EventHub> hub_;
};

}  // namespace kemro::shell::services
