// The program's start-up hook and run-event callback on the window shell with
// the program's own context, except that the configured windows are not
// created: the hook then finds no window "main" and builds its replacement.
// Run it from a folder that holds the test backend as "ormel-backend".
//
// Arguments:
//   (none)      the hook runs as the program's does
//   --exiting   the application is asked to exit before the hook runs, so
//               that the window shell refuses the replacement window
#include <optional>
#include <string_view>
#include <utility>

#include "backend/supervisor.h"
#include "base/fatal.h"
#include "config/context.h"
#include "main/assets.h"
#include "main/context_thread.h"
#include "window_shell/application.h"

int main(int argc, char** argv) {
  using namespace kemro;
  const bool exiting = argc > 1 && std::string_view(argv[1]) == "--exiting";

  shell::Builder builder;
  builder.setup([exiting](shell::AppHandle& app) {
    if (exiting) app.request_exit(0);
    return backend::setup_backend(app);
  });

  std::optional<shell::Context> context;
  auto started = app::run_on_thread(app::kContextThreadName, app::kContextThreadStackSize,
                                    [&context, assets = app::asset_table()] {
                                      context.emplace(config::generated_context(assets));
                                    });
  if (!started) fatal_stop(started.error().with_context("context thread"));
  for (shell::WindowConfig& window : context->config.windows) window.create = false;

  auto application = std::move(builder).build(std::move(*context));
  if (!application) fatal_stop(application.error().with_context("build"));
  std::move(*application).run(backend::on_run_event);
}
