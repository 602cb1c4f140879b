// The built-in services' end-to-end test app: Kemro's own context (window
// "main", 1280 x 800, titled "Kemro", and the real permission grant) on the
// window shell, with the test page as its Start page and one more page
// service, "report", through which the page fetches its steps and returns
// its results.
//
//   services_app STEPS_JSON
//
// Prints "result <JSON list>" once the page is done, then keeps running
// until its window is closed.
#include <cstdio>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "config/context.h"
#include "pages.h"
#include "test_assets.h"
#include "window_shell/application.h"

namespace {

using namespace kemro;
using namespace kemro::shell;

class ReportService final : public PageService {
 public:
  explicit ReportService(nlohmann::json steps) : steps_(std::move(steps)) {}
  std::string_view name() const override { return "report"; }
  void invoke(AppHandle&, Invocation invocation) override {
    if (invocation.command == "steps") {
      invocation.responder.resolve(steps_);
    } else if (invocation.command == "done") {
      std::string line = "result " + invocation.args["results"].dump() + "\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      invocation.responder.resolve(nullptr);
    } else {
      invocation.responder.reject("report has no command " + invocation.command);
    }
  }

 private:
  nlohmann::json steps_;
};

void grant_locally(acl::Authority& authority, const std::string& key) {
  acl::ResolvedEntry entry;
  entry.context = acl::LocalContext{};
  auto label = acl::LabelPattern::compile("main");
  if (!label) fatal_stop("services test app: label pattern");
  entry.windows.push_back(*label);
  authority.allowed_commands[key].push_back(std::move(entry));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fatal_stop("usage: services_app STEPS_JSON");
  auto steps = nlohmann::json::parse(argv[1], nullptr, false);
  if (!steps.is_array()) fatal_stop("services test app: steps must be a JSON list");

  Context context = config::generated_context(
      e2e::make_asset_table({{"/index.html", std::string(e2e::services_pages::kRunner)}}));
  grant_locally(context.authority, "plugin:report|steps");
  grant_locally(context.authority, "plugin:report|done");

  Builder builder;
  builder.plugin(std::make_unique<ReportService>(std::move(steps)));
  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal_stop("error while building the services test app: " + app.error().message());
  std::move(*app).run([](AppHandle&, const RunEvent&) {});
}
