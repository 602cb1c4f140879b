// What the window shell and its page bridge's web-process extension share:
// the extension's file in the program's folder and the names of the web
// view's messages that carry page calls. A call is {document address, body
// bytes} as the GVariant "(say)"; its answer, the answer body as "s".
#pragma once

#include <string_view>

namespace kemro::shell::bridge {

inline constexpr std::string_view kExtensionFile = "libkemro-page-bridge.so";
inline constexpr std::string_view kCallMessage = "kemro-page-call";
inline constexpr std::string_view kAnswerMessage = "kemro-page-answer";

}  // namespace kemro::shell::bridge
