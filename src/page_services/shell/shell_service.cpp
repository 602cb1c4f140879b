#include "page_services/shell/shell_service.h"

#include "page_services/commands.h"
#include "platform/open_default.h"
#include "window_shell/application.h"

namespace kemro::page_services::shell {

using kemro::shell::AppHandle;
using kemro::shell::Invocation;
using kemro::shell::PageScript;
using kemro::shell::RunEvent;
using kemro::shell::RunEventKind;

Result<void> ShellService::setup(AppHandle& app, const nlohmann::json& settings) {
  (void)app;
  return configure(settings);
}

Result<void> ShellService::configure(const nlohmann::json& settings) {
  open_check_.reset();
  if (settings.is_null()) return {};
  if (!settings.is_object()) return fail("shell settings must be an object");
  auto open = settings.find("open");
  if (open == settings.end() || open->is_null()) return {};
  if (!open->is_boolean()) return fail("shell setting `open` must be true or false");
  if (!open->get<bool>()) return {};
  Result<LinkPattern> pattern = LinkPattern::create(kLinkPattern);
  if (!pattern) return fail(pattern.error());
  open_check_ = std::move(*pattern);
  return {};
}

std::vector<PageScript> ShellService::page_scripts() const {
  return {PageScript{std::string(link_script()), PageScript::Frames::kTopFrameOnly}};
}

void ShellService::on_run_event(AppHandle& app, const RunEvent& event) {
  (void)app;
  if (event.kind != RunEventKind::kExit) return;
  // Pages can launch no process through this service (see `handle`), so no
  // child of theirs outlives the application.
}

void ShellService::invoke(AppHandle& app, Invocation invocation) {
  (void)app;
  handle(invocation);
}

void ShellService::handle(const Invocation& invocation) const {
  const std::string& command = invocation.command;
  Result<void> done;
  if (command == "open") {
    done = open(invocation.args);
  } else if (command == "execute" || command == "spawn" || command == "stdin_write" ||
             command == "kill") {
    done = fail("command " + command + " is not available");
  } else {
    done = fail("unknown command " + command + " of plugin shell");
  }
  answer(invocation.responder, done);
}

Result<void> ShellService::open(const nlohmann::json& args) const {
  if (!open_check_) return fail("command open is not enabled in the shell settings");
  Result<std::string> address = string_argument(args, "open", "path");
  if (!address) return fail(address.error());
  if (Result<void> chosen = refuse_program_choice(args, "open"); !chosen) return chosen;
  if (!open_check_->matches(*address)) {
    return fail("not allowed to open " + *address + ": it does not match the link pattern");
  }
  return platform::open_with_default_handler(*address);
}

std::unique_ptr<kemro::shell::PageService> make_shell_service() {
  return std::make_unique<ShellService>();
}

}  // namespace kemro::page_services::shell
