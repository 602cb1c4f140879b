// The page-to-shell call bridge, the parts without GTK: the page-call key,
// the checks on a call's body, where a call comes from, and the routing of a
// command key to a refusal, the channel fetch or a page service.
//
// A page calls through `window.__KEMRO__.invoke(cmd, args)` (see
// bootstrap_script.h): a POST to `kBridgeEndpoint` whose text/plain body is
// the JSON object {"key": page-call key, "cmd": command key, "args": object}.
// The engine, not the page, supplies the calling web view and the document
// address the decision uses (runtime.cpp says what WebKitGTK sends). With
// the page bridge's web-process extension the same body travels as a user
// message of the web view instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "window_shell/acl.h"
#include "window_shell/page_bridge/page_bridge_messages.h"
#include "window_shell/page_service.h"

namespace kemro::shell::bridge {

inline constexpr std::string_view kBridgeScheme = "kemro-ipc";
inline constexpr std::string_view kBridgeEndpoint = "kemro-ipc://localhost/";
// Bodies longer than this are refused unread beyond the limit.
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
// JSON nested deeper than this is refused before it is parsed.
inline constexpr std::size_t kMaxNestingDepth = 256;

// The window shell's channel service: pages fetch payloads the shell handed
// them by channel id. Its fetch is admitted without the authority.
inline constexpr std::string_view kChannelService = "__channel__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// A fresh page-call key: 32 bytes from the system's cryptographic random
// source, as 64 lower-case hex digits. A random source that fails is a fatal
// stop. Thread-safe.
std::string generate_key();

// A checked page call.
struct PageCall {
  std::string command;   // the command key as the page sent it
  nlohmann::json args;   // always an object
};

// Checks and parses a call body. Fails with a short description when the
// body is not a JSON object of valid UTF-8, is nested too deeply, lacks the
// right key (compared in constant time), has a command that is not a text,
// or has args that are neither absent nor an object (absent args = {}).
Result<PageCall> parse_call(std::string_view body, std::string_view key);

// The caller's origin from the request's Origin and Referer headers, which
// the engine sets for the document that made the call. The Referer is the
// document's address (which the page can only change within its own
// origin); only one within the Origin counts. Within the asset origin it is
// local; within any other origin it is remote with that address. Without an
// Origin, with the opaque origin "null", or without a Referer within the
// origin, it is remote with an empty address, which no remote pattern
// matches.
acl::Origin origin_from_headers(std::optional<std::string_view> origin,
                                std::optional<std::string_view> referer);

// The caller's origin from the address of the document that made the call,
// as the web process names it: an address of the asset origin
// ("kemro://localhost/...") is local; an http(s) address is remote with
// that address, without its fragment; any other (blob:, data:, about:, "")
// is remote with an empty address, which no remote pattern matches.
acl::Origin origin_from_document(std::string_view address);

// "plugin:NAME|CMD" split into NAME and CMD; nullopt without the "plugin:"
// prefix. Without a "|" the whole rest is the service name and CMD is empty.
struct CommandName {
  std::string service;
  std::string command;
};
std::optional<CommandName> split_command_key(std::string_view key);

// What the bridge does with a call.
struct Decision {
  enum class Kind { kReject, kChannelFetch, kInvoke };
  Kind kind = Kind::kReject;
  std::string message;                // for kReject: the page's error text
  CommandName name;                   // for kInvoke
  std::vector<std::uint64_t> scope_ids;  // for kInvoke: admitting entries' scopes, in order
};

// Routes one call, in this order: no "plugin:" prefix → "Command X not
// found"; the channel fetch → admitted; the authority (its lock held for the
// decision) refuses → "Command X not allowed by ACL"; no service named NAME
// (`has_service`) → "plugin NAME not found"; else invoke.
Decision decide(std::string_view command_key, const Caller& caller, GuardedAuthority& authority,
                const std::function<bool(std::string_view)>& has_service);

// The answer body the bootstrap script reads: {"ok":true,"value":V} or
// {"ok":false,"error":"message"}. Invalid UTF-8 in the payload is replaced,
// never thrown on.
std::string answer_body(bool ok, const nlohmann::json& payload);

}  // namespace kemro::shell::bridge
