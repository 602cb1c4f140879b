// The application context of Kemro: the compiled-in configuration record,
// the package information, the default window icon and the permission
// authority, around the asset table that `main` hands over.
#pragma once

#include <string_view>

#include "window_shell/context.h"

namespace kemro::config {

// The application's identity, as pages and the system see it.
inline constexpr std::string_view kProductName = "Kemro";
inline constexpr std::string_view kVersion = "0.2.1";
inline constexpr std::string_view kIdentifier = "com.tavlo.kemro";

// Builds the context in one pass on the calling thread (the context-creation
// thread) and takes over `assets`. Reads no file and starts nothing. A
// compiled-in constant that fails to parse is a fatal stop on this thread; no
// partial context is ever returned. The caller owns the result.
shell::Context generated_context(shell::AssetTable assets);

}  // namespace kemro::config
