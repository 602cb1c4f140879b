// libFuzzer target for the page-call bridge: any bytes as a call body go
// through the body checks and, when they pass, through the routing against
// the program's real permission authority, for callers of every kind (the
// application's pages, the backend's pages, foreign pages, other windows).
// Checked, beside ASan and UBSan:
//  - a checked call has object arguments;
//  - only the channel fetch is admitted without the authority;
//  - an invoked command is listed in the authority's granted table with an
//    entry for the caller's window and kind of origin (for a remote caller,
//    one whose address pattern matches the caller's address), is not listed
//    as denied, and carries exactly the admitting entries' scope numbers;
//  - a listed command called by the application's own page in window "main"
//    is invoked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/authority.h"
#include "window_shell/acl.h"
#include "window_shell/asset_protocol.h"
#include "window_shell/bridge.h"
#include "window_shell/page_service.h"

namespace {

namespace acl = kemro::shell::acl;
namespace bridge = kemro::shell::bridge;
using kemro::shell::Caller;
using kemro::shell::GuardedAuthority;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

[[noreturn]] void fail(const char* what, std::string_view command, const Caller& caller) {
  std::fprintf(stderr, "%s\n  command %.*s\n  window %s, origin %s\n", what,
               static_cast<int>(command.size()), command.data(), caller.window_label.c_str(),
               caller.origin.url.c_str());
  std::abort();
}

Caller caller(std::string window, std::optional<std::string_view> origin,
              std::optional<std::string_view> referer) {
  return Caller{window, window, bridge::origin_from_headers(origin, referer)};
}

const std::vector<Caller>& callers() {
  static const std::vector<Caller> all = {
      caller("main", kemro::shell::kAssetOrigin, std::nullopt),
      caller("other", kemro::shell::kAssetOrigin, std::nullopt),
      caller("main", "http://127.0.0.1:41234", "http://127.0.0.1:41234/items?page=2"),
      caller("settings", "http://127.0.0.1:41234", std::nullopt),
      caller("main", "https://127.0.0.1:41234", std::nullopt),
      caller("main", "http://127.0.0.1.example.org:80", std::nullopt),
      caller("main", "null", "http://127.0.0.1:41234/"),
      caller("main", std::nullopt, std::nullopt),
  };
  return all;
}

// The entries of the table listed for `caller`: for its window (or web view)
// and its kind of origin.
std::vector<const acl::ResolvedEntry*> listed_entries(const acl::Authority& authority,
                                                      const std::string& command,
                                                      const Caller& caller) {
  std::vector<const acl::ResolvedEntry*> listed;
  auto granted = authority.allowed_commands.find(command);
  if (granted == authority.allowed_commands.end()) return listed;
  for (const acl::ResolvedEntry& entry : granted->second) {
    bool window_listed = false;
    for (const acl::LabelPattern& window : entry.windows) {
      window_listed = window_listed || window.matches(caller.window_label);
    }
    for (const acl::LabelPattern& webview : entry.webviews) {
      window_listed = window_listed || webview.matches(caller.webview_label);
    }
    const auto* remote = std::get_if<acl::RemoteUrlPattern>(&entry.context);
    const bool origin_listed = caller.origin.kind == acl::Origin::Kind::kLocal
                                   ? remote == nullptr
                                   : remote != nullptr && remote->pattern->test(caller.origin.url);
    if (window_listed && origin_listed) listed.push_back(&entry);
  }
  return listed;
}

void check_decision(GuardedAuthority& guarded, const bridge::PageCall& call, const Caller& who) {
  const bridge::Decision decision =
      bridge::decide(call.command, who, guarded, [](std::string_view) { return true; });
  const acl::Authority& authority = guarded.authority;
  if (decision.kind == bridge::Decision::Kind::kChannelFetch &&
      call.command != bridge::kChannelFetchCommand) {
    fail("admitted as the channel fetch", call.command, who);
  }
  const std::vector<const acl::ResolvedEntry*> listed = listed_entries(authority, call.command, who);
  if (decision.kind == bridge::Decision::Kind::kInvoke) {
    if (listed.empty()) fail("invoked without a listed entry", call.command, who);
    if (authority.denied_commands.contains(call.command)) {
      fail("invoked although denied", call.command, who);
    }
    std::vector<std::uint64_t> scopes;
    for (const acl::ResolvedEntry* entry : listed) {
      if (entry->scope_id) scopes.push_back(*entry->scope_id);
    }
    if (scopes != decision.scope_ids) fail("invoked with other scopes", call.command, who);
  } else if (decision.kind == bridge::Decision::Kind::kReject && !listed.empty() &&
             who.origin.kind == acl::Origin::Kind::kLocal && who.window_label == "main" &&
             !authority.denied_commands.contains(call.command)) {
    fail("a listed command is refused to the application's page", call.command, who);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static GuardedAuthority* const guarded = [] {
    auto built = kemro::config::build_authority();
    if (!built) std::abort();
    auto* authority = new GuardedAuthority;
    authority->authority = std::move(*built);
    return authority;
  }();

  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto call = bridge::parse_call(body, kKey);
  if (!call) return 0;
  if (!call->args.is_object()) fail("checked call without object arguments", call->command, {});
  for (const Caller& who : callers()) check_decision(*guarded, *call, who);
  return 0;
}
