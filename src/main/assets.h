// The asset table: the application's own pages, compressed at build time and
// compiled in as constant data.
#pragma once

#include "window_shell/context.h"

namespace kemro::app {

// The table with its one entry, "/index.html" (the Start page). Refers to
// static data; copying the table copies no bytes.
shell::AssetTable asset_table();

}  // namespace kemro::app
