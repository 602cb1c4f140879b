// Asset tables for test apps on the window shell: pages given as text,
// Brotli-compressed as the window shell expects its stored bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window_shell/context.h"

namespace kemro::e2e {

// One complete Brotli stream of `text`. Stops the program when the encoder
// fails (it never does for in-memory text).
std::vector<std::uint8_t> brotli_compress(std::string_view text);

// A table whose entries are `pages` (key such as "/index.html" → page text),
// compressed. Raw entries are stored as given (for corrupt-entry tests). The
// stored bytes live until the program ends. Main thread only.
shell::AssetTable make_asset_table(
    const std::vector<std::pair<std::string, std::string>>& pages,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& raw_entries = {});

}  // namespace kemro::e2e
