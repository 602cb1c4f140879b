// What the window shell and its page bridge's web-process extension share:
// the extension's file in the program's folder and the names of the web
// view's messages that carry page calls. A call is {document address, body
// bytes} as the GVariant "(say)"; its answer, the answer body as "s". Web
// process messages arrive in the order they were sent, so a view's ready
// message comes before any load event of its page.
#pragma once

#include <string_view>

namespace kemro::shell::bridge {

inline constexpr std::string_view kExtensionFile = "libkemro-page-bridge.so";
inline constexpr std::string_view kCallMessage = "kemro-page-call";
inline constexpr std::string_view kAnswerMessage = "kemro-page-answer";
// Sent by the extension to a web view when the page behind it is made in a
// web process where the extension runs: from then on the extension carries
// the view's calls. No parameters.
inline constexpr std::string_view kReadyMessage = "kemro-page-bridge-ready";
// Sent by the extension to the web context when it does not start in a web
// process; the cause as "s".
inline constexpr std::string_view kRefusedMessage = "kemro-page-bridge-refused";

}  // namespace kemro::shell::bridge
