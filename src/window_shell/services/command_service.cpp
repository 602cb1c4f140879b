/*
 * Implements the argument readers and the dispatch frame that table-driven services share. A page
 * call enters through dispatch, which calls run. run refuses a non-object argument value, wraps
 * the invocation and an Args reader in a Call, and hands that to the subclass's call. Handlers
 * read each argument through Args, which treats null as absent and builds errors naming both the
 * command and the argument. The handler's value, or its error message, goes back through the
 * responder.
 */
#include "window_shell/services/command_service.h"

#include <cmath>
#include "window_shell/services/text.h"

namespace kemro::shell::services {

namespace {

// Every integer up to 2^53 is exact as a double, so this bounds the floats accepted as whole
// numbers.
constexpr double kLargestWholeNumber = 9007199254740992.0;  // 2^53

}  // namespace

// JSON integers are taken as they are when non-negative; only floats are checked against 2^53 and
// for a fraction. For example, 3.0 gives 3, while 3.5, -1, 1e300 and the string "3" give nothing.
std::optional<std::uint64_t> as_whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number) || number < 0 || number > kLargestWholeNumber ||
        std::floor(number) != number) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

// Returns nullptr for every name when the arguments are not an object, so each reader then reports
// a missing argument.
const Json* Args::find(std::string_view name) const {
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(name);
  if (found == args_.end() || found->is_null()) return nullptr;
  return &*found;
}

Error Args::missing(std::string_view name) const {
  return Error(format("command \"{}\": missing argument \"{}\"", command_, name));
}

Error Args::invalid(std::string_view name, std::string_view what) const {
  return Error(format("command \"{}\": argument \"{}\" must be {}", command_, name, what));
}

// A missing value and a wrong type give distinct errors: {"label": 5} yields 'argument "label"
// must be a string'.
Result<std::string> Args::string(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return fail(missing(name));
  if (!value->is_string()) return fail(invalid(name, "a string"));
  return value->get<std::string>();
}

// An absent or null value gives an empty optional. A present one goes through string, so a wrong
// type still fails.
Result<std::optional<std::string>> Args::optional_string(std::string_view name) const {
  if (find(name) == nullptr) return std::optional<std::string>();
  return string(name);
}

// Any JSON number is accepted, and integers are converted to double.
Result<double> Args::number(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return fail(missing(name));
  if (!value->is_number()) return fail(invalid(name, "a number"));
  return value->get<double>();
}

Result<std::uint64_t> Args::whole_number(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return fail(missing(name));
  auto number = as_whole_number(*value);
  if (!number) return fail(invalid(name, "a whole number"));
  return *number;
}

Result<std::optional<std::uint64_t>> Args::optional_whole_number(std::string_view name) const {
  if (find(name) == nullptr) return std::optional<std::uint64_t>();
  return whole_number(name);
}

// Unlike the other optional readers, this one checks the type itself instead of delegating.
Result<std::optional<bool>> Args::optional_boolean(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_boolean()) return fail(invalid(name, "true or false"));
  return value->get<bool>();
}

// The returned pointer points into the invocation's argument JSON and is valid only while that
// JSON lives.
Result<const Json*> Args::array(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return fail(missing(name));
  if (!value->is_array()) return fail(invalid(name, "an array"));
  return value;
}

Result<const Json*> Args::object(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return fail(missing(name));
  if (!value->is_object()) return fail(invalid(name, "an object"));
  return value;
}

// Each element goes through as_whole_number, so 255.0 is accepted. Any element such as 256, -1 or
// "7" rejects the whole array. An empty array gives an empty vector.
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view name) const {
  auto list = array(name);
  if (!list) return fail(list.error());
  std::vector<std::uint8_t> result;
  result.reserve((*list)->size());
  for (const Json& element : **list) {
    auto number = as_whole_number(element);
    if (!number || *number > 255) return fail(invalid(name, "an array of bytes (0 to 255)"));
    result.push_back(static_cast<std::uint8_t>(*number));
  }
  return result;
}

// With the argument absent or null, the caller's own window label is chosen. Either way the label
// must resolve to a native window on the host, so a call from a window that is gone also fails.
Result<std::string> Call::window_label(std::string_view argument) const {
  auto label = args.optional_string(argument);
  if (!label) return fail(label.error());
  std::string chosen = label->value_or(invocation.caller.window_label);
  if (host.native_window(chosen) == nullptr) {
    return fail(format("window \"{}\" not found", chosen));
  }
  return chosen;
}

// The native window is fetched again by label after window_label has checked that it exists.
Result<GtkWindow*> Call::window(std::string_view argument) const {
  auto label = window_label(argument);
  if (!label) return fail(label.error());
  return host.native_window(*label);
}

Error not_supported(std::string_view command) {
  return Error(format("command \"{}\" is not supported on this platform", command));
}

Error CommandService::unknown_command(std::string_view command) const {
  return Error(format("service \"{}\" has no command \"{}\"", name(), command));
}

// The object check comes before Args is built, so every reader may rely on an object. Call and
// Args refer into `invocation`, so they must not outlive this call.
Result<Json> CommandService::run(Host& host, const Invocation& invocation) {
  if (!invocation.args.is_object()) {
    return fail(format("command \"{}\": arguments must be an object", invocation.command));
  }
  Call context{host, invocation, Args(invocation.command, invocation.args)};
  return call(invocation.command, context);
}

// Exactly one of resolve or reject is called per invocation. A failure sends only the error's
// message text.
void CommandService::dispatch(Host& host, Invocation invocation) {
  auto answer = run(host, invocation);
  if (answer) {
    invocation.responder.resolve(std::move(*answer));
  } else {
    invocation.responder.reject(answer.error().message());
  }
}

}  // namespace kemro::shell::services
