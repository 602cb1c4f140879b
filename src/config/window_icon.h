// The default window icon: 32 × 32 RGBA pixels (straight alpha, rows top to
// bottom, 4096 bytes), rendered at compile time into read-only data.
#pragma once

#include "window_shell/context.h"

namespace kemro::config {

// The icon, referring to the static pixels; nothing is copied or owned.
shell::Icon default_window_icon();

}  // namespace kemro::config
