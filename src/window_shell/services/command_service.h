// The common frame of the built-in services: a table from command name to
// handler, argument readers that name the problem in their errors, and the
// answer through the call's responder.
//
// Handlers see the window shell through `AppHandle::Internals` only, so the
// logic of a service runs the same against the real shell and against a
// small stand-in host in the unit tests. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "window_shell/internals.h"
#include "window_shell/page_service.h"

namespace kemro::shell::services {

using Json = nlohmann::json;
using Host = AppHandle::Internals;

// Reads the arguments of one command. A JSON null counts as absent. Every
// error names the command and the argument.
class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // The value under `name`, or nullptr when it is absent or null.
  const Json* find(std::string_view name) const;

  Result<std::string> string(std::string_view name) const;
  Result<std::optional<std::string>> optional_string(std::string_view name) const;
  Result<double> number(std::string_view name) const;
  // A whole number in [0, 2^53]: ids and sizes.
  Result<std::uint64_t> whole_number(std::string_view name) const;
  Result<std::optional<std::uint64_t>> optional_whole_number(std::string_view name) const;
  Result<std::optional<bool>> optional_boolean(std::string_view name) const;
  Result<const Json*> array(std::string_view name) const;
  Result<const Json*> object(std::string_view name) const;
  // A list of byte values (0..255).
  Result<std::vector<std::uint8_t>> bytes(std::string_view name) const;

  // "command \"C\": missing argument \"N\""
  Error missing(std::string_view name) const;
  // "command \"C\": argument \"N\" must be WHAT"
  Error invalid(std::string_view name, std::string_view what) const;

  std::string_view command() const { return command_; }
  const Json& json() const { return args_; }

 private:
  std::string_view command_;
  const Json& args_;
};

// A whole number in [0, 2^53] from a JSON value, or nothing.
std::optional<std::uint64_t> as_whole_number(const Json& value);

// One call as a handler sees it.
struct Call {
  Host& host;
  const Invocation& invocation;
  Args args;

  // The window the call is about: the argument `argument` when given, else
  // the caller's own window. Fails naming the label when no window has it.
  Result<std::string> window_label(std::string_view argument = "label") const;
  Result<GtkWindow*> window(std::string_view argument = "label") const;
};

// A service whose commands are handlers in a table.
class CommandService : public PageService {
 public:
  void invoke(AppHandle& app, Invocation invocation) final {
    dispatch(app.internals(), std::move(invocation));
  }
  // Runs the command against `host` and answers through the responder: the
  // handler's value, or its error's message. An unknown command is rejected
  // with a message naming it.
  void dispatch(Host& host, Invocation invocation);
  // The same, returning the answer instead of using the responder.
  Result<Json> run(Host& host, const Invocation& invocation);

  // "service \"S\" has no command \"C\""
  Error unknown_command(std::string_view command) const;

 protected:
  virtual Result<Json> call(std::string_view command, const Call& call) = 0;
};

// The usual table form: command name to member function.
template <typename Service>
using CommandTable = std::map<std::string_view, Result<Json> (Service::*)(const Call&)>;

template <typename Service>
Result<Json> run_from_table(Service& service, const CommandTable<Service>& table,
                            std::string_view command, const Call& call) {
  auto found = table.find(command);
  if (found == table.end()) return fail(service.unknown_command(command));
  return (service.*(found->second))(call);
}

// "command \"C\" is not supported on this platform"
Error not_supported(std::string_view command);

}  // namespace kemro::shell::services
