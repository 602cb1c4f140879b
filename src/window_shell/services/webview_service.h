// The web-view service ("webview"): the web views of the windows.
//
//   get_all_webviews               -> [{label, windowLabel}]
//   webview_position, webview_size -> the web view's place in its window,
//                                     {x, y} / {width, height}, physical
//   internal_toggle_devtools       -> opens or closes the web inspector
//
// Every command but the first takes an optional `label` (default: the
// caller's web view). Each window holds one web view of its own label.
// Main thread only.
#pragma once

#include "window_shell/services/command_service.h"

namespace kemro::shell::services {

class WebviewService final : public CommandService {
 public:
  std::string_view name() const override { return "webview"; }

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;
};

}  // namespace kemro::shell::services
