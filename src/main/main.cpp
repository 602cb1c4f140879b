// Kemro's entry point: puts the desktop application together from the window
// shell and the program's compiled-in data, then hands control to the window
// shell's event loop for good.
#include <optional>
#include <utility>

#include "backend/supervisor.h"
#include "base/fatal.h"
#include "config/context.h"
#include "main/assets.h"
#include "main/context_thread.h"
#include "page_services/opener/opener_service.h"
#include "page_services/shell/shell_service.h"
#include "window_shell/application.h"

int main() {
  using namespace kemro;

  shell::Builder builder;
  builder.plugin(page_services::shell::make_shell_service())
      .plugin(page_services::opener::make_opener_service())
      .setup(backend::setup_backend);

  // The context is built on a thread of its own with a larger stack; main
  // waits for it. The asset table goes in by value, the context comes out.
  std::optional<shell::Context> context;
  auto started = app::run_on_thread(app::kContextThreadName, app::kContextThreadStackSize,
                                    [&context, assets = app::asset_table()] {
                                      context.emplace(config::generated_context(assets));
                                    });
  if (!started) {
    fatal_stop(started.error().with_context("unable to create thread with 8MiB stack"));
  }

  auto application = std::move(builder).build(std::move(*context));
  if (!application) fatal_stop(application.error().with_context("error while building Kemro"));

  std::move(*application).run(backend::on_run_event);
}
