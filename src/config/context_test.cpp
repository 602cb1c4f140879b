/*
 * Checks the generated context field by field: the configuration record, the main window's five
 * set keys, and the default of every other window flag and optional. It also covers the package
 * information and which texts share storage, the static window icon's size and a few of its
 * pixels, and that the asset table and authority come through. One context is built lazily and
 * shared by all tests, and some tests build a second one to compare storage.
 */
#include "config/context.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kemro::config {
namespace {

// These bytes are never read; the tests only compare the address of this array.
constexpr std::uint8_t kPage[] = {0x1b, 0x00, 0x00};
constexpr shell::Asset kAssets[] = {{"/index.html", kPage}};

const shell::Context& context() {
  // A function-local static is built once on first use, so every test reads the same context.
  static const shell::Context built = generated_context(shell::AssetTable(kAssets));
  return built;
}

TEST(GeneratedContext, ConfigurationRecord) {
  const shell::Config& config = context().config;
  EXPECT_EQ(config.product_name, "Kemro");
  EXPECT_EQ(config.version, "0.2.1");
  EXPECT_EQ(config.identifier, kIdentifier);
  // A reverse-domain name: at least two dot-separated labels of [a-z0-9-].
  EXPECT_NE(config.identifier.find('.'), std::string::npos);
  // Any character other than a lower-case letter, digit, '-' or '.' would make this return its
  // position instead of npos.
  EXPECT_EQ(config.identifier.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."),
            std::string::npos);
  EXPECT_EQ(config.frontend_dist, "ui");
  EXPECT_FALSE(config.dev_url.has_value());
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/512x512.png",
                                      "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.external_bin, std::vector<std::string>{"binaries/ormel-backend"});
  EXPECT_FALSE(config.webview_fixed_runtime);
  ASSERT_EQ(config.plugins.size(), 1u);
  const nlohmann::json& shell_settings = config.plugins.at("shell");
  ASSERT_TRUE(shell_settings.is_object()) << shell_settings.dump();
  // Comparing parsed JSON ignores formatting and key order. The next line checks that the value is
  // a JSON boolean, not the string "true".
  EXPECT_EQ(shell_settings, nlohmann::json::parse(R"({"open": true})"));
  EXPECT_TRUE(shell_settings["open"].is_boolean());
  // The opener has permissions in the authority but no settings entry among the plugins.
  EXPECT_FALSE(config.plugins.contains("opener"));
  EXPECT_FALSE(config.csp.has_value());
  EXPECT_FALSE(config.dev_csp.has_value());
  EXPECT_FALSE(config.freeze_prototype);
}

TEST(GeneratedContext, OneMainWindowWithTheWindowShellsDefaults) {
  ASSERT_EQ(context().config.windows.size(), 1u);
  const shell::WindowConfig& window = context().config.windows[0];
  // The five keys the program sets.
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url.kind, shell::WindowUrl::Kind::kApplicationPage);
  EXPECT_EQ(window.url.value, "index.html");
  EXPECT_EQ(window.title, "Kemro");
  EXPECT_EQ(window.width, 1280.0);
  EXPECT_EQ(window.height, 800.0);

  // Each row pairs the key's name, used only in failure messages, with the value read from the
  // window and the default it must have.
  struct Flag {
    std::string_view key;
    bool value;
    bool expected;
  };
  const Flag flags[] = {
      {"create", window.create, true},
      {"dragDropEnabled", window.drag_drop_enabled, true},
      {"resizable", window.resizable, true},
      {"maximizable", window.maximizable, true},
      {"minimizable", window.minimizable, true},
      {"closable", window.closable, true},
      {"focus", window.focus, true},
      {"focusable", window.focusable, true},
      {"visible", window.visible, true},
      {"decorations", window.decorations, true},
      {"shadow", window.shadow, true},
      {"allowLinkPreview", window.allow_link_preview, true},
      {"generalAutofillEnabled", window.general_autofill_enabled, true},
      {"center", window.center, false},
      {"fullscreen", window.fullscreen, false},
      {"transparent", window.transparent, false},
      {"maximized", window.maximized, false},
      {"alwaysOnBottom", window.always_on_bottom, false},
      {"alwaysOnTop", window.always_on_top, false},
      {"visibleOnAllWorkspaces", window.visible_on_all_workspaces, false},
      {"contentProtected", window.content_protected, false},
      {"skipTaskbar", window.skip_taskbar, false},
      {"hiddenTitle", window.hidden_title, false},
      {"acceptFirstMouse", window.accept_first_mouse, false},
      {"incognito", window.incognito, false},
      {"zoomHotkeysEnabled", window.zoom_hotkeys_enabled, false},
      {"browserExtensionsEnabled", window.browser_extensions_enabled, false},
      {"useHttpsScheme", window.use_https_scheme, false},
      {"javascriptDisabled", window.javascript_disabled, false},
      {"disableInputAccessoryView", window.disable_input_accessory_view, false},
  };
  for (const Flag& flag : flags) EXPECT_EQ(flag.value, flag.expected) << flag.key;

  struct Unset {
    std::string_view key;
    bool present;
  };
  // main_window sets none of these optional keys, so each must be empty.
  const Unset unset[] = {
      {"x", window.x.has_value()},
      {"y", window.y.has_value()},
      {"minWidth", window.min_width.has_value()},
      {"minHeight", window.min_height.has_value()},
      {"maxWidth", window.max_width.has_value()},
      {"maxHeight", window.max_height.has_value()},
      {"preventOverflow", window.prevent_overflow.has_value()},
      {"userAgent", window.user_agent.has_value()},
      {"windowClassname", window.window_classname.has_value()},
      {"theme", window.theme.has_value()},
      {"trafficLightPosition", window.traffic_light_position.has_value()},
      {"tabbingIdentifier", window.tabbing_identifier.has_value()},
      {"additionalBrowserArgs", window.additional_browser_args.has_value()},
      {"windowEffects", window.window_effects.has_value()},
      {"parent", window.parent.has_value()},
      {"proxyUrl", window.proxy_url.has_value()},
      {"devtools", window.devtools.has_value()},
      {"backgroundColor", window.background_color.has_value()},
      {"backgroundThrottling", window.background_throttling.has_value()},
      {"dataDirectory", window.data_directory.has_value()},
      {"dataStoreIdentifier", window.data_store_identifier.has_value()},
      {"activityName", window.activity_name.has_value()},
      {"createdByActivityName", window.created_by_activity_name.has_value()},
      {"requestedBySceneIdentifier", window.requested_by_scene_identifier.has_value()},
  };
  for (const Unset& key : unset) EXPECT_FALSE(key.present) << key.key;
  EXPECT_EQ(window.title_bar_style, shell::TitleBarStyle::kVisible);
  EXPECT_EQ(window.scroll_bar_style, shell::ScrollBarStyle::kDefault);
}

TEST(GeneratedContext, PackageInformation) {
  const shell::PackageInfo& package = context().package_info;
  EXPECT_EQ(package.name, "Kemro");
  // Parsing "0.2.1" gives the numbers 0, 2 and 1 with both trailing texts empty, and to_string
  // gives back the same text.
  EXPECT_EQ(package.version, (shell::SemanticVersion{0, 2, 1, "", ""}));
  EXPECT_EQ(package.version.to_string(), "0.2.1");
  EXPECT_EQ(package.authors, "TAVLO");
  EXPECT_EQ(package.description, "Kemro desktop shell");
  EXPECT_EQ(package.crate_name, "kemro-desktop");
  // The name is a copy of its own; the static texts are referred to, so two
  // contexts point at the same bytes.
  EXPECT_NE(package.name.data(), context().config.product_name->data());
  // An empty asset table is enough here, since only the static texts are compared.
  shell::Context other = generated_context({});
  EXPECT_EQ(other.package_info.authors.data(), package.authors.data());
  EXPECT_EQ(other.package_info.description.data(), package.description.data());
  EXPECT_EQ(other.package_info.crate_name.data(), package.crate_name.data());
}

TEST(GeneratedContext, DefaultWindowIconIsStaticRgba) {
  ASSERT_TRUE(context().default_window_icon.has_value());
  const shell::Icon& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each is 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  shell::Context other = generated_context({});
  // Both contexts view the same static pixel array.
  EXPECT_EQ(other.default_window_icon->rgba.data(), icon.rgba.data());  // not copied

  // Pixel (x, y) starts at byte (y*32 + x)*4. For example, (16, 1) starts at (32 + 16)*4 = 192,
  // and its four bytes are red, green, blue and alpha.
  auto pixel = [&icon](std::size_t x, std::size_t y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  // Rounded corners are clear, the tile itself opaque and dark, and the mark
  // light: the picture is really there.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 1)[3], 255);
  // Index 0 is the red byte; it must stay below 0x20 at this opaque pixel.
  EXPECT_LT(pixel(16, 1)[0], 0x20);
  std::size_t light = 0;
  // Counts pixels whose green byte exceeds 0x90; each comparison adds 0 or 1.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) light += icon.rgba[i + 1] > 0x90;
  EXPECT_GT(light, 40u);
}

TEST(GeneratedContext, KeepsTheAssetsAndCarriesNoExtras) {
  const shell::Context& built = context();
  // The context still refers to kAssets itself, not to a copy of its entries.
  EXPECT_EQ(built.assets.entries().data(), kAssets);
  ASSERT_TRUE(built.assets.get("/index.html").has_value());
  EXPECT_EQ(built.assets.get("/index.html")->data(), kPage);
  EXPECT_FALSE(built.app_icon.has_value());
  EXPECT_FALSE(built.plugin_global_api_scripts.has_value());
  // Checks that the authority comes through whole, with the same counts as in the authority tests.
  EXPECT_EQ(built.authority.catalogue.size(), 12u);
  EXPECT_EQ(built.authority.allowed_commands.size(), 96u);
}

}  // namespace
}  // namespace kemro::config
