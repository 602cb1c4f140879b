/*
 * Answers the "app" service's commands. Fixed facts come from the host's context or from
 * constants. The two listener commands read an {event, handler} pair, tie it to the calling web
 * view, and add it to or remove it from listeners_. Nothing in this code delivers to the stored
 * listeners.
 */
#include "window_shell/services/app_service.h"

#include <algorithm>
#include "window_shell/services/text.h"

#include "window_shell/services/event_service.h"

namespace kemro::shell::services {

// Commands are compared one by one in this order. Any other name, an empty one included, is
// rejected with the service's unknown-command error.
Result<Json> AppService::call(std::string_view command, const Call& call) {
  const Context& context = call.host.context();
  if (command == "name") return Json(context.package_info.name);
  if (command == "version") return Json(context.package_info.version.to_string());
  if (command == "identifier") return Json(context.config.identifier);
  if (command == "shell_version") return Json(kShellVersion);
  if (command == "bundle_type") return Json(nullptr);
  if (command == "supports_multiple_windows") return Json(true);
  if (command == "register_listener") return register_listener(call);
  if (command == "remove_listener") return remove_listener(call);
  return fail(unknown_command(command));
}

// The event name must pass the same check_event_name rule as the event service, so "my event"
// fails on its space. The web view label always comes from the caller, never from the arguments.
Result<AppService::Listener> AppService::listener_argument(const Call& call) const {
  auto event = call.args.string("event");
  if (!event) return fail(event.error());
  if (auto checked = check_event_name(*event); !checked) {
    return fail(format("command \"{}\": {}", call.args.command(), checked.error().message()));
  }
  auto handler = call.args.whole_number("handler");
  if (!handler) return fail(handler.error());
  return Listener{call.invocation.caller.webview_label, std::move(*event), *handler};
}

Result<Json> AppService::register_listener(const Call& call) {
  auto listener = listener_argument(call);
  if (!listener) return fail(listener.error());
  // Registering is idempotent: an identical (web view label, event, handler) triple is stored only
  // once.
  if (std::ranges::find(listeners_, *listener) == listeners_.end()) {
    listeners_.push_back(std::move(*listener));
  }
  return Json(nullptr);
}

Result<Json> AppService::remove_listener(const Call& call) {
  auto listener = listener_argument(call);
  if (!listener) return fail(listener.error());
  // Removes every equal entry. Removing a listener that was never registered still answers null.
  std::erase(listeners_, *listener);
  return Json(nullptr);
}

}  // namespace kemro::shell::services
