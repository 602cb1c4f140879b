// The window shell's end-to-end test app: a program on the window shell with
// its own pages, grants and a "probe" page service, driven by arguments and
// reporting on standard output, one line per fact:
//   "service-event <kind>" / "callback-event <kind>"  run events, in order
//   "invoke <cmd> origin=<local|address> window=<label>"  calls reaching probe
//   "title <text>"                                   the main page's title
//
// Arguments:
//   --page NAME           start on the application page NAME (default index.html)
//   --url ADDRESS         start on an external address instead
//   --title T --width W --height H
//   --grant KEY@WHERE     grant KEY to the window "main" for local pages
//                         (WHERE = "local") or for pages matching the pattern
//   --setup-error TEXT    the start-up hook fails with TEXT
//   --setup-sleep-ms N    the start-up hook holds the loop for N ms
//   --navigate ADDRESS    the start-up hook then navigates "main" there
//   --probe-setup-error T the probe service's set-up fails with T (the build fails)
//   --extra-window L@URL  the start-up hook builds the window L ("Extra",
//                         300 × 200) on the external URL
//
// The probe service's commands: echo (answers its args), later {ms} (answers
// after ms), exit {code}, callback {id} (calls the page callback id with
// "called back"), channel (answers the id of a channel holding
// {"large": "payload"}). Its page scripts set window.__probeTop (top frame:
// whether the bridge existed when it ran) and window.__probeAllFrames.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "pages.h"
#include "test_assets.h"
#include "url/url.h"
#include "window_shell/application.h"
#include "window_shell/internals.h"

namespace {

using namespace kemro;
using namespace kemro::shell;

std::string kind_name(RunEventKind kind) {
  switch (kind) {
    case RunEventKind::kReady: return "ready";
    case RunEventKind::kResumed: return "resumed";
    case RunEventKind::kMainEventsCleared: return "main-events-cleared";
    case RunEventKind::kExitRequested: return "exit-requested";
    case RunEventKind::kExit: return "exit";
    case RunEventKind::kWindowEvent: return "window-event";
    case RunEventKind::kWebviewEvent: return "webview-event";
    case RunEventKind::kMenuEvent: return "menu-event";
  }
  return "unknown";
}

std::string describe(const RunEvent& event) {
  std::string text = kind_name(event.kind);
  if (event.exit_code) text += " code=" + std::to_string(*event.exit_code);
  return text;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class ProbeService final : public PageService {
 public:
  explicit ProbeService(std::optional<std::string> setup_error)
      : setup_error_(std::move(setup_error)) {}
  std::string_view name() const override { return "probe"; }
  Result<void> setup(AppHandle&, const nlohmann::json& settings) override {
    say("probe-setup " + settings.dump());
    if (setup_error_) return fail(*setup_error_);
    return {};
  }
  std::vector<PageScript> page_scripts() const override {
    return {
        {"window.__probeTop = typeof window.__KEMRO__;", PageScript::Frames::kTopFrameOnly},
        {"window.__probeAllFrames = true;", PageScript::Frames::kAllFrames},
    };
  }
  void on_run_event(AppHandle&, const RunEvent& event) override {
    say("service-event " + describe(event));
  }
  void invoke(AppHandle& app, Invocation invocation) override {
    const Caller& caller = invocation.caller;
    say("invoke " + invocation.command + " origin=" +
        (caller.origin.kind == acl::Origin::Kind::kLocal ? std::string("local") : caller.origin.url) +
        " window=" + caller.window_label);
    if (invocation.command == "echo") {
      invocation.responder.resolve(invocation.args);
    } else if (invocation.command == "later") {
      struct Later {
        Responder responder;
        nlohmann::json args;
      };
      g_timeout_add(
          static_cast<guint>(invocation.args.value("ms", 500)),
          +[](gpointer data) -> gboolean {
            std::unique_ptr<Later> later(static_cast<Later*>(data));
            later->responder.resolve(later->args);
            return G_SOURCE_REMOVE;
          },
          new Later{invocation.responder, invocation.args});
    } else if (invocation.command == "callback") {
      app.internals().run_page_callback(caller.window_label,
                                        invocation.args.value("id", std::uint64_t{0}),
                                        "called back");
      invocation.responder.resolve(nullptr);
    } else if (invocation.command == "channel") {
      invocation.responder.resolve(app.internals().open_channel({{"large", "payload"}}));
    } else if (invocation.command == "exit") {
      invocation.responder.resolve(nullptr);
      app.request_exit(invocation.args.value("code", 0));
    } else {
      invocation.responder.reject("probe has no command " + invocation.command);
    }
  }

 private:
  std::optional<std::string> setup_error_;
};

AssetTable test_assets() {
  return e2e::make_asset_table(
      {{"/index.html", std::string(e2e::pages::kGreen)},
       {"/run.html", std::string(e2e::pages::kRunner)},
       {"/stuck.html", std::string(e2e::pages::kStuck)}},
      {{"/corrupt.html", {0x1b, 0xff, 0xff, 0x00}}});
}

// A 32 × 32 icon of one colour, #2040e0.
Icon test_icon() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 32 * 32; ++i) rgba.insert(rgba.end(), {0x20, 0x40, 0xe0, 0xff});
    return rgba;
  }();
  return Icon{pixels, 32, 32};
}

void grant(acl::Authority& authority, const std::string& text) {
  std::size_t at = text.rfind('@');
  if (at == std::string::npos) fatal_stop("test app: --grant KEY@WHERE");
  std::string key = text.substr(0, at);
  std::string where = text.substr(at + 1);
  acl::ResolvedEntry entry;
  if (where == "local") {
    entry.context = acl::LocalContext{};
  } else {
    auto pattern = url_pattern::UrlPattern::create(where);
    if (!pattern) fatal_stop("test app: bad pattern " + where + ": " + pattern.error().message());
    entry.context = acl::RemoteUrlPattern{
        std::make_shared<const url_pattern::UrlPattern>(std::move(*pattern)), where};
  }
  auto label = acl::LabelPattern::compile("main");
  if (!label) fatal_stop("test app: label pattern");
  entry.windows.push_back(*label);
  authority.allowed_commands[key].push_back(std::move(entry));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  WindowConfig window;
  window.label = "main";
  window.title = "Kemro test";
  window.width = 640;
  window.height = 480;
  Context context;
  std::optional<std::string> setup_error, navigate_to, extra_window, probe_setup_error;
  int setup_sleep_ms = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--page") {
      window.url = WindowUrl{WindowUrl::Kind::kApplicationPage, value};
    } else if (flag == "--url") {
      window.url = WindowUrl{WindowUrl::Kind::kExternal, value};
    } else if (flag == "--title") {
      window.title = value;
    } else if (flag == "--width") {
      window.width = std::stod(value);
    } else if (flag == "--height") {
      window.height = std::stod(value);
    } else if (flag == "--grant") {
      grant(context.authority, value);
    } else if (flag == "--setup-error") {
      setup_error = value;
    } else if (flag == "--setup-sleep-ms") {
      setup_sleep_ms = std::stoi(value);
    } else if (flag == "--navigate") {
      navigate_to = value;
    } else if (flag == "--probe-setup-error") {
      probe_setup_error = value;
    } else if (flag == "--extra-window") {
      extra_window = value;
    } else {
      fatal_stop("test app: unknown argument " + flag);
    }
  }
  context.config.product_name = "Kemro test";
  context.config.identifier = "org.example.kemro-test";
  context.config.windows.push_back(window);
  context.assets = test_assets();
  context.default_window_icon = test_icon();
  context.package_info.name = "Kemro test";
  context.config.plugins["probe"] = {{"setting", 1}};

  Builder builder;
  builder.plugin(std::make_unique<ProbeService>(probe_setup_error));
  builder.setup([=](AppHandle& app) -> Result<void> {
    // Report the main page's title, now and on every change.
    if (WebKitWebView* view = app.internals().native_webview("main")) {
      auto report = +[](WebKitWebView* web_view, GParamSpec*, gpointer) {
        const char* title = webkit_web_view_get_title(web_view);
        if (title != nullptr && *title != '\0') say(std::string("title ") + title);
      };
      g_signal_connect(view, "notify::title", G_CALLBACK(report), nullptr);
      report(view, nullptr, nullptr);
    }
    say("setup");
    if (setup_sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(setup_sleep_ms));
    if (setup_error) return fail(*setup_error);
    if (navigate_to) {
      auto address = url::parse(*navigate_to);
      if (!address) return fail("bad address " + *navigate_to);
      auto main_window = app.get_webview_window("main");
      if (!main_window) return fail("no main window");
      if (auto done = main_window->navigate(*address); !done) return fail(done.error());
    }
    if (extra_window) {
      std::size_t at = extra_window->find('@');
      WebviewWindowOptions window_request;
      window_request.label = extra_window->substr(0, at);
      window_request.url = WindowUrl{WindowUrl::Kind::kExternal, extra_window->substr(at + 1)};
      window_request.title = "Extra";
      window_request.width = 300;
      window_request.height = 200;
      auto built = app.build_webview_window(window_request);
      if (!built) return fail(built.error());
      std::string labels;
      for (const auto& label : app.window_labels()) labels += " " + label;
      say("windows" + labels);
    }
    return {};
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal_stop("error while building the test app: " + app.error().message());
  std::move(*app).run([](AppHandle&, const RunEvent& event) { say("callback-event " + describe(event)); });
}
