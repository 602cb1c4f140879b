// The links test app: the window shell with the process-launch and opener
// services set up as the program sets them up ({"open": true} for "shell",
// the four link patterns as the opener's global scope, the home folder as
// the scope of `open_path`), a grant for local pages of the window "main",
// and a "probe" service through which its pages report. On standard output:
//   "report <json>"            one line per fact a page reports
//   "web-view <kind> <address>" every navigation the web view of "main" is
//                              asked to decide (kind "navigation" or
//                              "new-window"), left to its own behaviour
//
// Arguments: --page NAME   the application page to start on ("links.html").
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "page_services/opener/opener_service.h"
#include "page_services/shell/shell_service.h"
#include "pages.h"
#include "test_assets.h"
#include "window_shell/application.h"
#include "window_shell/internals.h"

namespace {

using namespace kemro;
using namespace kemro::shell;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Reports a navigation and leaves the decision to the web view's default.
gboolean report_decision(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  say(std::string("web-view ") +
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new-window " : "navigation ") +
      (address != nullptr ? address : ""));
  return FALSE;
}

class ProbeService final : public PageService {
 public:
  std::string_view name() const override { return "probe"; }
  void invoke(AppHandle&, Invocation invocation) override {
    if (invocation.command == "report") {
      say("report " + invocation.args.dump());
      invocation.responder.resolve(nullptr);
    } else if (invocation.command == "home") {
      const char* home = std::getenv("HOME");
      invocation.responder.resolve(home != nullptr ? home : "");
    } else {
      invocation.responder.reject("probe has no command " + invocation.command);
    }
  }
};

AssetTable assets() {
  return e2e::make_asset_table({{"/links.html", std::string(e2e::links::kLinksPage)},
                                {"/calls.html", std::string(e2e::links::kCallsPage)}});
}

acl::Authority authority() {
  acl::Authority authority;
  auto grant = [&authority](const std::string& key, std::optional<std::uint64_t> scope) {
    auto label = acl::LabelPattern::compile("main");
    if (!label) fatal_stop("links test app: label pattern");
    acl::ResolvedEntry entry{acl::LocalContext{}, {*label}, {}, scope};
    authority.allowed_commands[key].push_back(std::move(entry));
  };
  grant("plugin:shell|open", std::nullopt);
  grant("plugin:opener|open_url", std::nullopt);
  grant("plugin:opener|open_path", 1);
  grant("plugin:opener|reveal_item_in_dir", std::nullopt);
  grant("plugin:probe|report", std::nullopt);
  grant("plugin:probe|home", std::nullopt);

  authority.command_scopes[1].allow.push_back({{"path", "$HOME/**"}});
  authority.command_scope_caches[1];
  acl::Scope& links = authority.global_scopes["opener"];
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    links.allow.push_back({{"url", pattern}});
  }
  return authority;
}

}  // namespace

int main(int argc, char** argv) {
  WindowConfig window;
  window.label = "main";
  window.title = "Kemro links";
  window.width = 640;
  window.height = 600;
  window.url = WindowUrl{WindowUrl::Kind::kApplicationPage, "links.html"};
  if (argc == 3 && std::string(argv[1]) == "--page") window.url.value = argv[2];

  Context context;
  context.config.product_name = "Kemro links";
  context.config.identifier = "org.example.kemro-links";
  context.config.windows.push_back(window);
  context.config.plugins["shell"] = {{"open", true}};
  context.assets = assets();
  context.package_info.name = "Kemro links";
  context.authority = authority();

  Builder builder;
  builder.plugin(page_services::shell::make_shell_service());
  builder.plugin(page_services::opener::make_opener_service());
  builder.plugin(std::make_unique<ProbeService>());
  builder.setup([](AppHandle& app) -> Result<void> {
    WebKitWebView* view = app.internals().native_webview("main");
    if (view == nullptr) return fail("no web view main");
    g_signal_connect(view, "decide-policy", G_CALLBACK(report_decision), nullptr);
    return {};
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal_stop("error while building the links test app: " + app.error().message());
  std::move(*app).run([](AppHandle&, const RunEvent&) {});
}
