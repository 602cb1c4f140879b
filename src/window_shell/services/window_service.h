// The window service ("window"): what pages may ask about the windows, and
// the title bar's maximize toggle.
//
// Every command takes an optional `label` (default: the caller's window); a
// label no window has is an error naming it. Positions and sizes are in
// physical pixels (logical pixels times the scale factor): {x, y} and
// {width, height}. A monitor is {name, size, position, workArea {position,
// size}, scaleFactor}. `activity_name` and `scene_identifier` belong to
// mobile platforms and answer "not supported on this platform".
// GTK has no separate maximize or minimize switch: a window is maximizable
// when it is resizable, and always minimizable. Main thread only.
#pragma once

#include "window_shell/services/command_service.h"

typedef struct _GdkMonitor GdkMonitor;

namespace kemro::shell::services {

class WindowService final : public CommandService {
 public:
  std::string_view name() const override { return "window"; }

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;
};

// A monitor as pages see it, in physical pixels.
Json monitor_json(GdkMonitor* monitor);

// {x, y} and {width, height} in physical pixels from logical ones.
Json physical_position(int x, int y, int scale);
Json physical_size(int width, int height, int scale);

}  // namespace kemro::shell::services
