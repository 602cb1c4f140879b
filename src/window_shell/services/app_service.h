// The application service ("app"): what pages may ask about the
// application.
//
//   name, version, identifier  -> from the application context
//   shell_version              -> the window shell's own version
//   bundle_type                -> null: an unpackaged build of this platform
//   supports_multiple_windows  -> true
//   register_listener {event, handler}, remove_listener {event, handler}
//                              -> null; application-event listeners
//
// This platform raises no application events for pages (the back button and
// the like belong to other platforms), so the listener table is kept but
// nothing is delivered to it. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell/services/command_service.h"

namespace kemro::shell::services {

// The window shell's own version, answered by `shell_version`.
inline constexpr std::string_view kShellVersion = "0.2.1";

class AppService final : public CommandService {
 public:
  std::string_view name() const override { return "app"; }

  struct Listener {
    std::string webview_label;
    std::string event;
    std::uint64_t handler;
    bool operator==(const Listener&) const = default;
  };
  const std::vector<Listener>& listeners() const { return listeners_; }

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;

 private:
  Result<Json> register_listener(const Call& call);
  Result<Json> remove_listener(const Call& call);
  Result<Listener> listener_argument(const Call& call) const;
  std::vector<Listener> listeners_;
};

}  // namespace kemro::shell::services
