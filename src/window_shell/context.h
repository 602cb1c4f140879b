// The application context: everything the window shell needs to know about
// the application, built once by the program before the window shell starts
// and owned by the built application from then on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_shell/acl.h"

namespace kemro::shell {

// One compiled-in asset: its key ("/index.html") and its stored bytes, one
// complete Brotli stream. Both refer to static data; nothing is copied.
struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> bytes;
};

// The compiled-in map from asset key to stored bytes.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

  // The stored (compressed) bytes of the entry whose key equals `key`
  // exactly (case-sensitive, whole key), or nothing.
  std::optional<std::span<const std::uint8_t>> get(std::string_view key) const;

  std::span<const Asset> entries() const { return entries_; }
  // Content-security hashes: none in this program, kept for the record.
  std::span<const std::string_view> global_csp_hashes() const { return {}; }

 private:
  std::span<const Asset> entries_;
};

// A window's start address: a page of the application's own (served from the
// asset table) or an external address loaded directly.
struct WindowUrl {
  enum class Kind { kApplicationPage, kExternal };
  Kind kind = Kind::kApplicationPage;
  std::string value = "index.html";
};

enum class Theme { kLight, kDark };
enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class ScrollBarStyle { kDefault, kFluentOverlay };
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };

// A position in logical pixels.
struct LogicalPosition {
  double x = 0.0;
  double y = 0.0;
};

// Keeping a window inside its monitor: on or off, or with a margin.
struct PreventOverflow {
  std::optional<double> margin_width, margin_height;  // both absent: no margin
};

// Effects drawn under a transparent window, by name ("mica", "blur").
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<std::string> color;  // "#rrggbb"
};

// A configured window. Members carry the window shell's defaults; the program
// sets only what differs.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;  // "#rrggbb"
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;
  bool disable_input_accessory_view = false;
  std::optional<PreventOverflow> prevent_overflow;
  std::optional<std::string> window_classname;
  std::optional<LogicalPosition> traffic_light_position;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  std::optional<WindowEffects> window_effects;
  std::optional<std::string> parent;  // the parent window's label
  std::optional<std::string> proxy_url;
  std::optional<BackgroundThrottling> background_throttling;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
};

// A semantic version: major.minor.patch[-pre][+build].
struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build_metadata;

  // Parses "MAJOR.MINOR.PATCH" with optional "-pre" and "+build" parts;
  // decimal numbers without leading zeros. Fails on anything else.
  static Result<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;
};

// An RGBA image (straight alpha, rows top to bottom) in static data.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The configuration record.
struct Config {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;  // the asset folder the table was made from
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  bool webview_fixed_runtime = false;
  // Page-service settings by service name.
  std::map<std::string, nlohmann::json> plugins;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
};

struct Context {
  Config config;
  AssetTable assets;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  acl::Authority authority;
  std::optional<std::string> plugin_global_api_scripts;  // absent: no globals
};

}  // namespace kemro::shell
