// What the page services' commands share: reading their JSON arguments, with
// error texts that name the command and the argument at fault, and answering
// the page.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "window_shell/page_service.h"

namespace kemro::page_services {

inline std::string argument_error(std::string_view command, std::string_view key,
                                  std::string_view problem) {
  std::string text = "command ";
  text += command;
  text += ": argument `";
  text += key;
  text += "` ";
  text += problem;
  return text;
}

// The string member `key` of the argument object `args`. Fails when it is
// missing or null, or not a string.
inline Result<std::string> string_argument(const nlohmann::json& args, std::string_view command,
                                           std::string_view key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) {
    return fail(argument_error(command, key, "is missing"));
  }
  if (!found->is_string()) return fail(argument_error(command, key, "must be a string"));
  return found->get<std::string>();
}

// Pages may not choose the program that opens something: a `with` member
// (other than null) is refused.
inline Result<void> refuse_program_choice(const nlohmann::json& args, std::string_view command) {
  auto found = args.find("with");
  if (found == args.end() || found->is_null()) return {};
  return fail(argument_error(command, "with",
                             "is not supported: the system's default handler opens it"));
}

// Answers the page: null when `done` succeeded, otherwise its message.
inline void answer(const kemro::shell::Responder& responder, const Result<void>& done) {
  if (done) {
    responder.resolve(nullptr);
  } else {
    responder.reject(done.error().message());
  }
}

}  // namespace kemro::page_services
