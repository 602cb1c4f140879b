/*
 * Receives page calls for the opener and routes each by command name to one of three handlers,
 * answering through the invocation's responder once per call with success or an error text.
 * Opening an address or a file checks its arguments first, then matches the address, or the path
 * after `resolve_path`, against the call's scopes, and only then hands it to the platform's
 * default handler. Revealing checks only that each item exists. The page script from `link_script`
 * feeds link clicks into `open_url`.
 */
#include "page_services/opener/opener_service.h"

#include <filesystem>

#include "page_services/commands.h"
#include "platform/open_default.h"

namespace kemro::page_services::opener {
namespace {

using kemro::shell::Invocation;
using kemro::shell::PageScript;

// The call's scopes in entry form, converted once per scope and cached by
// the authority.
Scopes call_scopes(const Invocation& invocation) {
  std::function<OpenerScope(const kemro::shell::acl::Scope&)> convert =
      [](const kemro::shell::acl::Scope& scope) { return OpenerScope::from(scope, home_folder()); };
  Scopes scopes = invocation.scopes.command<OpenerScope>(convert);
  // Global scope goes after the command scopes; since any deny in any scope refuses and a missing
  // global scope is skipped, the order does not change the answer.
  if (auto global = invocation.scopes.global<OpenerScope>(convert)) {
    scopes.push_back(std::move(global));
  }
  return scopes;
}

Result<void> open_url(const Invocation& invocation) {
  Result<std::string> address = string_argument(invocation.args, "open_url", "url");
  if (!address) return fail(address.error());
  // Argument errors come before the scope check, so a call with `with` is refused even for an
  // address the scopes allow.
  if (Result<void> chosen = refuse_program_choice(invocation.args, "open_url"); !chosen) {
    return chosen;
  }
  if (!url_allowed(call_scopes(invocation), *address)) {
    return fail("not allowed to open url " + *address);
  }
  return platform::open_with_default_handler(*address);
}

Result<void> open_path(const Invocation& invocation) {
  Result<std::string> path = string_argument(invocation.args, "open_path", "path");
  if (!path) return fail(path.error());
  if (Result<void> chosen = refuse_program_choice(invocation.args, "open_path"); !chosen) {
    return chosen;
  }
  // The scope judges where the path really leads, and that is what opens.
  Result<std::filesystem::path> resolved = resolve_path(*path);
  // A path that does not exist fails here with the system's error text, before any scope is
  // consulted.
  if (!resolved) return fail("cannot open path " + *path + ": " + resolved.error().message());
  if (!path_allowed(call_scopes(invocation), *resolved)) {
    return fail("not allowed to open path " + *path);
  }
  Result<std::string> uri = platform::file_uri(*resolved);
  // A failure to form the file URI is passed on as the call's answer.
  if (!uri) return fail(uri.error());
  return platform::open_with_default_handler(*uri);
}

// A present, non-null "paths" wins over "path"; a non-array, an empty array or any non-string
// element, e.g. [note, 3], fails with one message.
Result<std::vector<std::string>> reveal_arguments(const nlohmann::json& args) {
  constexpr std::string_view kCommand = "reveal_item_in_dir";
  auto paths = args.find("paths");
  if (paths == args.end() || paths->is_null()) {
    Result<std::string> path = string_argument(args, kCommand, "path");
    if (!path) return fail(path.error());
    return std::vector<std::string>{std::move(*path)};
  }
  if (!paths->is_array() || paths->empty()) {
    return fail(argument_error(kCommand, "paths", "must be a non-empty list of strings"));
  }
  std::vector<std::string> result;
  for (const auto& path : *paths) {
    if (!path.is_string()) {
      return fail(argument_error(kCommand, "paths", "must be a non-empty list of strings"));
    }
    result.push_back(path.get<std::string>());
  }
  return result;
}

// No scope is consulted here: any existing item may be revealed.
Result<void> reveal_item_in_dir(const Invocation& invocation) {
  Result<std::vector<std::string>> paths = reveal_arguments(invocation.args);
  if (!paths) return fail(paths.error());
  std::vector<std::filesystem::path> items;
  for (const std::string& path : *paths) {
    std::error_code error;
    // Made absolute against the working folder and normalized without resolving links;
    // `symlink_status` counts a dangling link as existing. The first missing item fails the whole
    // call and nothing is revealed.
    std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (error || !std::filesystem::exists(std::filesystem::symlink_status(absolute, error))) {
      return fail("cannot reveal " + path + ": no such file or folder");
    }
    items.push_back(std::move(absolute));
  }
  return platform::reveal_in_file_manager(items);
}

}  // namespace

std::vector<PageScript> OpenerService::page_scripts() const {
  return {PageScript{std::string(link_script()), PageScript::Frames::kTopFrameOnly}};
}

void OpenerService::invoke(kemro::shell::AppHandle& app, Invocation invocation) {
  (void)app;
  handle(invocation);
}

void OpenerService::handle(const Invocation& invocation) const {
  const std::string& command = invocation.command;
  Result<void> done;
  if (command == "open_url") {
    done = open_url(invocation);
  } else if (command == "open_path") {
    done = open_path(invocation);
  } else if (command == "reveal_item_in_dir") {
    done = reveal_item_in_dir(invocation);
  } else {
    // An unknown command still gets an answer, as a failure naming it.
    done = fail("unknown command " + command + " of plugin opener");
  }
  answer(invocation.responder, done);
}

std::unique_ptr<kemro::shell::PageService> make_opener_service() {
  return std::make_unique<OpenerService>();
}

}  // namespace kemro::page_services::opener
