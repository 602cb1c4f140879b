// The process-launch service ("shell"): pages reach it as
// "plugin:shell|COMMAND". Of its commands only `open` does anything here: it
// hands an address that passes the configured link check to the system's
// default handler. The launching commands (`execute`, `spawn`,
// `stdin_write`, `kill`) launch nothing and answer an error.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "page_services/shell/link_pattern.h"
#include "window_shell/page_service.h"

namespace kemro::page_services::shell {

// The service with its settings. All methods run on the main thread.
class ShellService final : public kemro::shell::PageService {
 public:
  std::string_view name() const override { return "shell"; }

  // Reads the settings under "shell": null (no settings) or an object whose
  // optional member "open" is true or false. With "open" true the `open`
  // command checks addresses against kLinkPattern; otherwise `open` is
  // refused. Anything else fails the build with a description.
  kemro::Result<void> setup(kemro::shell::AppHandle& app, const nlohmann::json& settings) override;
  kemro::Result<void> configure(const nlohmann::json& settings);

  // The link script, top frame only.
  std::vector<kemro::shell::PageScript> page_scripts() const override;

  // At the exit event: ends what pages launched through this service. The
  // launching commands start nothing, so there is nothing to end.
  void on_run_event(kemro::shell::AppHandle& app, const kemro::shell::RunEvent& event) override;

  void invoke(kemro::shell::AppHandle& app, kemro::shell::Invocation invocation) override;
  // The work of `invoke`, which needs nothing of the application: answers
  // through the invocation's responder before it returns.
  void handle(const kemro::shell::Invocation& invocation) const;

 private:
  kemro::Result<void> open(const nlohmann::json& args) const;
  // Present when the configuration switched `open` on.
  std::optional<LinkPattern> open_check_;
};

std::unique_ptr<kemro::shell::PageService> make_shell_service();

// The link script: diverts clicks on "_blank" links with one of the four
// link schemes to "plugin:shell|open".
std::string_view link_script();

}  // namespace kemro::page_services::shell
