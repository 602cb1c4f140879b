/*
 * Assembles the application context from compile-time constants. First comes a configuration
 * record with one main window, the frontend folder, bundle icons, one external program and the
 * shell plugin's settings. Package information, the default window icon and the permission
 * authority follow. Parsing the version and building the authority both go through or_stop, which
 * ends the process with a labelled message rather than return a partial context.
 */
#include "config/context.h"

#include <utility>

#include "base/fatal.h"
#include "config/authority.h"
#include "config/window_icon.h"

namespace kemro::config {

namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kStartPage = "index.html";
constexpr double kMainWindowWidth = 1280.0;
constexpr double kMainWindowHeight = 800.0;
constexpr std::string_view kFrontendFolder = "ui";
constexpr std::string_view kBundleIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/512x512.png",
    "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico",
};
constexpr std::string_view kBackendProgram = "binaries/ormel-backend";

// The package texts stay where they lie; the context refers to them.
constexpr std::string_view kAuthors = "TAVLO";
constexpr std::string_view kDescription = "Kemro desktop shell";
constexpr std::string_view kPackageName = "kemro-desktop";

// Stops the process when a compiled-in constant does not build.
template <typename T>
T or_stop(Result<T> result, std::string_view what) {
  if (!result) fatal_stop(result.error().with_context(what));
  return std::move(*result);
}

// Sets only label, url, title, width and height, leaving every other window field at its default.
shell::WindowConfig main_window() {
  shell::WindowConfig window;
  window.label = std::string(kMainWindow);
  window.url = {.kind = shell::WindowUrl::Kind::kApplicationPage, .value = std::string(kStartPage)};
  window.title = std::string(kProductName);
  window.width = kMainWindowWidth;
  window.height = kMainWindowHeight;
  return window;
}

}  // namespace

shell::Context generated_context(shell::AssetTable assets) {
  shell::Config config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.frontend_dist = std::string(kFrontendFolder);
  for (std::string_view icon : kBundleIcons) config.bundle_icons.emplace_back(icon);
  config.external_bin.emplace_back(kBackendProgram);
  // The shell plugin's settings are the JSON object {"open": true}, stored under the key "shell".
  nlohmann::json shell_settings = nlohmann::json::object();
  shell_settings["open"] = true;
  config.plugins.emplace("shell", std::move(shell_settings));

  // name gets its own std::string, while authors, description and crate_name take the static texts
  // directly, so every context shares those bytes.
  shell::PackageInfo package{
      .name = std::string(kProductName),
      .version = or_stop(shell::SemanticVersion::parse(kVersion), "package version"),
      .authors = kAuthors,
      .description = kDescription,
      .crate_name = kPackageName,
  };

  // The asset table is passed on as given, and its entries keep pointing at the caller's array.
  return shell::Context{
      .config = std::move(config),
      .assets = assets,
      .default_window_icon = default_window_icon(),
      .app_icon = std::nullopt,
      .package_info = std::move(package),
      .authority = or_stop(build_authority(), "permission authority"),
      .plugin_global_api_scripts = std::nullopt,
  };
}

}  // namespace kemro::config
