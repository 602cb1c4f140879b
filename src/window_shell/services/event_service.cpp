/*
 * Keeps page event listeners in one shared hub and runs the "event" service's commands against it.
 * listen checks the name, parses an optional target and stores a listener under a fresh id for the
 * calling web view. It also watches that view, so a committed navigation drops the view's
 * listeners. emit first drops listeners of web views the host no longer lists, then copies the
 * matching ones. It delivers each through the host's page callback with the event, the listener id
 * and the payload. The hub's state sits behind a shared pointer, so signal handlers reach it only
 * while it lives.
 */
#include "window_shell/services/event_service.h"

#include <algorithm>
#include "window_shell/services/text.h"
#include <map>

#include <webkit2/webkit2.h>

namespace kemro::shell::services {

namespace {

struct KindName {
  EventTarget::Kind kind;
  std::string_view name;
};

// The text a page sends as "kind" for each target kind. parse looks the text up here with an
// exact, case-sensitive match.
constexpr KindName kKindNames[] = {
    {EventTarget::Kind::kAny, "Any"},
    {EventTarget::Kind::kAnyLabel, "AnyLabel"},
    {EventTarget::Kind::kApp, "App"},
    {EventTarget::Kind::kWindow, "Window"},
    {EventTarget::Kind::kWebview, "Webview"},
    {EventTarget::Kind::kWebviewWindow, "WebviewWindow"},
};

// No emitted target reaches every listener, and Any on either side matches. An App target reaches
// only App listeners. Otherwise the labels must be equal while the kinds are not compared, so a
// {Window, "main"} listener hears an emit to {Webview, "main"}.
bool hears(const EventTarget& listener, const std::optional<EventTarget>& emitted) {
  if (!emitted) return true;
  if (listener.kind == EventTarget::Kind::kAny || emitted->kind == EventTarget::Kind::kAny) {
    return true;
  }
  if (emitted->kind == EventTarget::Kind::kApp) return listener.kind == EventTarget::Kind::kApp;
  return listener.has_label() && listener.label == emitted->label;
}

}  // namespace

// Only ASCII letters, digits and "-", "/", ":", "_" are allowed: "app:ready" passes, while "" and
// "a b" fail.
Result<void> check_event_name(std::string_view name) {
  bool valid = !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (!valid) {
    return fail(format(
        "invalid event name \"{}\": it must not be empty and may hold only letters, digits, "
        "\"-\", \"/\", \":\" and \"_\"",
        name));
  }
  return {};
}

// Any and App carry no label; every other kind does.
bool EventTarget::has_label() const {
  return kind != Kind::kAny && kind != Kind::kApp;
}

// A bare string becomes an AnyLabel target. An object needs a known kind, plus a label string for
// the labelled kinds. A label given with Any or App is ignored.
Result<EventTarget> EventTarget::parse(const Json& value) {
  if (value.is_string()) return EventTarget{Kind::kAnyLabel, value.get<std::string>()};
  if (!value.is_object()) return fail("event target must be a label or {kind, label}");
  auto kind_value = value.find("kind");
  if (kind_value == value.end() || !kind_value->is_string()) {
    return fail("event target must have a \"kind\" text");
  }
  auto kind_text = kind_value->get<std::string>();
  auto known = std::ranges::find(kKindNames, kind_text, &KindName::name);
  if (known == std::end(kKindNames)) {
    return fail(format("unknown event target kind \"{}\"", kind_text));
  }
  EventTarget target{known->kind, ""};
  if (target.has_label()) {
    auto label = value.find("label");
    if (label == value.end() || !label->is_string()) {
      return fail(format("event target of kind \"{}\" must have a \"label\" text", kind_text));
    }
    target.label = label->get<std::string>();
  }
  return target;
}

// Shared-owned so that WatchBox's weak_ptr can tell whether the hub still exists when a signal
// fires.
struct EventHub::State {
  std::vector<Listener> listeners;
  // Ids start at 1 and only grow, so an old id passed to unlisten does not match a later listener.
  std::uint64_t next_id = 1;
  // The web views whose document changes are watched, by label.
  std::map<std::string, WebKitWebView*, std::less<>> watched;

  // Drops every listener of that web view, whatever its event.
  void forget_page(std::string_view label) {
    std::erase_if(listeners, [&](const Listener& l) { return l.webview_label == label; });
  }
};

namespace {

// Carried by a web view's signal handler; freed with the handler.
struct WatchBox {
  std::weak_ptr<EventHub::State> state;
  std::string label;
  WebKitWebView* webview;
};

}  // namespace

EventHub::EventHub() : state_(std::make_shared<State>()) {}
EventHub::~EventHub() = default;

const std::vector<EventHub::Listener>& EventHub::listeners() const { return state_->listeners; }

// Connects one handler per label and view. A repeat listen from the same view returns early. A new
// view under an old label overwrites the map entry and gets its own handler. An unknown label
// watches nothing.
void EventHub::watch(Host& host, const std::string& webview_label) {
  WebKitWebView* webview = host.native_webview(webview_label);
  if (webview == nullptr) return;
  auto watched = state_->watched.find(webview_label);
  if (watched != state_->watched.end() && watched->second == webview) return;
  state_->watched[webview_label] = webview;
  auto* box = new WatchBox{state_, webview_label, webview};
  g_signal_connect_data(
      webview, "load-changed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
        // A committed load replaces the document: its listeners are gone.
        if (load_event != WEBKIT_LOAD_COMMITTED) return;
        auto* watch_box = static_cast<WatchBox*>(data);
        if (auto live = watch_box->state.lock()) live->forget_page(watch_box->label);
      }),
      box,
      +[](gpointer data, GClosure*) {
        // Runs when the handler is let go. It erases the watched entry only while that entry still
        // points at this view, so a newer view under the same label keeps its watch. The box is
        // freed in every case.
        auto* watch_box = static_cast<WatchBox*>(data);
        if (auto live = watch_box->state.lock()) {
          auto found = live->watched.find(watch_box->label);
          if (found != live->watched.end() && found->second == watch_box->webview) {
            live->watched.erase(found);
          }
        }
        delete watch_box;
      },
      GConnectFlags{});
}

// Watching comes first, so the listener is dropped at the view's next committed load. The returned
// id is what the page later passes to unlisten.
std::uint64_t EventHub::listen(Host& host, std::string event, EventTarget target,
                               std::string webview_label, std::uint64_t handler) {
  watch(host, webview_label);
  std::uint64_t id = state_->next_id++;
  state_->listeners.push_back(
      Listener{id, std::move(event), std::move(target), std::move(webview_label), handler});
  return id;
}

// Both the id and the event must match. The return value tells whether anything was removed.
bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
  return std::erase_if(state_->listeners, [&](const Listener& listener) {
           return listener.id == id && listener.event == event;
         }) > 0;
}

void EventHub::forget_page(std::string_view webview_label) { state_->forget_page(webview_label); }

void EventHub::emit(Host& host, std::string_view event, const Json& payload,
                    const std::optional<EventTarget>& target) {
  // Listeners of web views missing from host.labels() are pruned before matching, so closed views
  // never get a callback.
  auto open = host.labels();
  std::erase_if(state_->listeners, [&](const Listener& listener) {
    return std::ranges::find(open, listener.webview_label) == open.end();
  });
  // Copied first: a delivery may reach code that changes the listeners.
  std::vector<Listener> hearing;
  for (const Listener& listener : state_->listeners) {
    if (listener.event == event && hears(listener.target, target)) hearing.push_back(listener);
  }
  // Each delivery carries the listener's id, so the page can tell which of its registrations
  // fired.
  for (const Listener& listener : hearing) {
    host.run_page_callback(listener.webview_label, listener.handler,
                           Json{{"event", event}, {"id", listener.id}, {"payload", payload}});
  }
}

Result<Json> EventService::call(std::string_view command, const Call& call) {
  // The table is built once, on the first call, and is shared by every later call.
  static const CommandTable<EventService> table = {
      {"listen", &EventService::listen},
      {"unlisten", &EventService::unlisten},
      {"emit", &EventService::emit},
      {"emit_to", &EventService::emit_to},
  };
  return run_from_table(*this, table, command, call);
}

namespace {

// Reads "event" and prefixes any name-rule error with the command.
Result<std::string> event_name(const Args& args) {
  auto event = args.string("event");
  if (!event) return fail(event.error());
  if (auto checked = check_event_name(*event); !checked) {
    return fail(format("command \"{}\": {}", args.command(), checked.error().message()));
  }
  return event;
}

// Here a target is required; listen checks for presence itself before calling this.
Result<EventTarget> target_argument(const Args& args) {
  const Json* value = args.find("target");
  if (value == nullptr) return fail(args.missing("target"));
  auto target = EventTarget::parse(*value);
  if (!target) {
    return fail(format("command \"{}\": {}", args.command(), target.error().message()));
  }
  return target;
}

// An absent or null payload is passed on as JSON null.
Json payload_argument(const Args& args) {
  const Json* payload = args.find("payload");
  return payload == nullptr ? Json(nullptr) : *payload;
}

}  // namespace

// With the target absent or null, the listener keeps a default-constructed EventTarget. The new id
// is the answer.
Result<Json> EventService::listen(const Call& call) {
  auto event = event_name(call.args);
  if (!event) return fail(event.error());
  EventTarget target;
  if (call.args.find("target") != nullptr) {
    auto parsed = target_argument(call.args);
    if (!parsed) return fail(parsed.error());
    target = std::move(*parsed);
  }
  auto handler = call.args.whole_number("handler");
  if (!handler) return fail(handler.error());
  return Json(hub_->listen(call.host, std::move(*event), std::move(target),
                           call.invocation.caller.webview_label, *handler));
}

// An unknown id or a mismatched event still answers null.
Result<Json> EventService::unlisten(const Call& call) {
  auto event = event_name(call.args);
  if (!event) return fail(event.error());
  auto id = call.args.whole_number("eventId");
  if (!id) return fail(id.error());
  hub_->unlisten(*event, *id);
  return Json(nullptr);
}

// Emits without a target, so every listener of the event in any open web view hears it, the
// caller's own included.
Result<Json> EventService::emit(const Call& call) {
  auto event = event_name(call.args);
  if (!event) return fail(event.error());
  hub_->emit(call.host, *event, payload_argument(call.args));
  return Json(nullptr);
}

// The target is read before the event name, so when both are wrong the target's error is the one
// reported.
Result<Json> EventService::emit_to(const Call& call) {
  auto target = target_argument(call.args);
  if (!target) return fail(target.error());
  auto event = event_name(call.args);
  if (!event) return fail(event.error());
  hub_->emit(call.host, *event, payload_argument(call.args), *target);
  return Json(nullptr);
}

}  // namespace kemro::shell::services
