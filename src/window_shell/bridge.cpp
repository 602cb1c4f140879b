/*
 * Implements the shell-side checks of a page call: minting the page-call key, checking and parsing
 * a call body, finding the caller's origin, and routing a command key to a decision. A body goes
 * through parse_call first: size, then a bracket pre-scan, then the JSON parse, then key, command
 * and args. The caller's origin comes from origin_from_headers for the fetch path or
 * origin_from_document for an address the web process names. decide then splits the command key
 * and consults the authority through its locked accessor, and answer_body writes the reply the
 * page's script parses. Apart from the authority passed in, these functions keep no shared state.
 */
#include "window_shell/bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "base/fatal.h"
#include "window_shell/asset_protocol.h"

namespace kemro::shell::bridge {

namespace {

// Matched with starts_with, so the prefix is case-sensitive: "Plugin:a|b" gives nullopt.
constexpr std::string_view kPluginPrefix = "plugin:";

// The deepest nesting of arrays and objects in `text`, counted outside
// strings, so that a hostile body cannot exhaust the parser's stack.
std::size_t nesting_depth(std::string_view text) {
  // The scan tracks only brackets and quotes and does not validate JSON: for `[{"a":"[["}]` the
  // two brackets inside the string are skipped, so the deepest level is 2.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  // Set for exactly one character after a backslash, so an escaped quote inside a string does not
  // end it, and a double backslash does not escape the quote that follows.
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ']':
      case '}':
        // A stray closing bracket is held at zero instead of wrapping the unsigned counter, so
        // "]]][[" still reports 2; the parser refuses such text afterwards.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

// The loop has no early exit on a mismatch: the XOR of every byte pair is ORed in, and only a
// length difference returns early.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Only kind and message are set; name and scope_ids keep their defaults.
Decision reject(std::string message) {
  Decision decision;
  decision.kind = Decision::Kind::kReject;
  decision.message = std::move(message);
  return decision;
}

}  // namespace

std::string generate_key() {
  std::array<unsigned char, 32> bytes;
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop resumes at `filled` until all 32 are
  // set; EINTR retries, any other error stops the process.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal_stop("page-call key: " + Error::from_errno("getrandom", errno).message());
    }
    filled += static_cast<std::size_t>(got);
  }
  // Each byte gives two digits, high nibble first: 0xa7 becomes "a7", so 32 bytes give the
  // 64-character key.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0xf]);
  }
  return key;
}

Result<PageCall> parse_call(std::string_view body, std::string_view key) {
  // Size and depth are checked before the parse, so a refused body never reaches the parser; 300
  // nested '[' exceeds the limit of 256.
  if (body.size() > kMaxBodyBytes) return fail("invalid page call: body too large");
  if (nesting_depth(body) > kMaxNestingDepth) return fail("invalid page call: nested too deeply");
  // With allow_exceptions off, malformed JSON, trailing text or invalid UTF-8 gives a discarded
  // value instead of a throw.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return fail("invalid page call: not a JSON object");
  }
  // A key that is not a string, such as 7, is refused before the comparison, so get_ref is only
  // reached for a string.
  auto key_member = parsed.find("key");
  if (key_member == parsed.end() || !key_member->is_string() ||
      !equal_in_constant_time(key_member->get_ref<const std::string&>(), key)) {
    return fail("invalid page call: missing or wrong page-call key");
  }
  auto command = parsed.find("cmd");
  if (command == parsed.end() || !command->is_string()) {
    return fail("invalid page call: the command is not a text");
  }
  PageCall call;
  call.command = command->get<std::string>();
  auto args = parsed.find("args");
  // Absent and null args both become {}, so a service always receives an object.
  if (args == parsed.end() || args->is_null()) {
    call.args = nlohmann::json::object();
  } else if (args->is_object()) {
    // Moved out of the parsed tree, which is dropped on return.
    call.args = std::move(*args);
  } else {
    return fail("invalid page call: the arguments are not an object");
  }
  return call;
}

acl::Origin origin_from_headers(std::optional<std::string_view> origin,
                                std::optional<std::string_view> referer) {
  // The bootstrap script asks for the full address on every call, so a
  // document with an address of its origin always sends it. No Referer, or
  // one of another origin, means a document without such an address (blob:,
  // data:, about:, an opaque origin) or a request the bootstrap did not
  // make: an empty address, which no remote pattern matches.
  if (!origin || origin->empty() || *origin == "null" || !referer ||
      referer->size() <= origin->size() || !referer->starts_with(*origin) ||
      (*referer)[origin->size()] != '/') {
    return {acl::Origin::Kind::kRemote, ""};
  }
  // Compared whole, so the asset scheme with a port or a longer host stays remote and keeps its
  // Referer.
  if (*origin == kAssetOrigin) return {acl::Origin::Kind::kLocal, ""};
  // The Referer is kept whole, path and query included, for remote patterns to match against.
  return {acl::Origin::Kind::kRemote, std::string(*referer)};
}

acl::Origin origin_from_document(std::string_view address) {
  // The trailing '/' makes the prefix end exactly at the origin, so a port or a longer host on the
  // asset scheme is not local.
  std::string local_prefix(kAssetOrigin);
  local_prefix += '/';
  if (address.starts_with(local_prefix)) return {acl::Origin::Kind::kLocal, ""};
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return {acl::Origin::Kind::kRemote, ""};
  }
  // Only the fragment is cut; without '#', find returns npos and substr keeps the whole address.
  return {acl::Origin::Kind::kRemote, std::string(address.substr(0, address.find('#')))};
}

std::optional<CommandName> split_command_key(std::string_view key) {
  if (!key.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kPluginPrefix.size());
  // Split at the first bar only, so "plugin:a|b|c" gives service "a" and command "b|c".
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return CommandName{std::string(rest), ""};
  return CommandName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

Decision decide(std::string_view command_key, const Caller& caller, GuardedAuthority& authority,
                const std::function<bool(std::string_view)>& has_service) {
  auto name = split_command_key(command_key);
  if (!name) return reject("Command " + std::string(command_key) + " not found");
  // Checked before the authority and before has_service, so the channel fetch is admitted from any
  // window and origin.
  if (command_key == kChannelFetchCommand) {
    Decision decision;
    decision.kind = Decision::Kind::kChannelFetch;
    decision.name = std::move(*name);
    return decision;
  }
  // Entries are resolved and their scope ids collected inside the locked lambda; has_service is
  // called outside it.
  auto scope_ids = authority.locked(
      [&](const acl::Authority& held) -> std::optional<std::vector<std::uint64_t>> {
        acl::CallSite site{command_key, caller.window_label, caller.webview_label, caller.origin};
        auto entries = held.resolve_access(site);
        // nullopt means no entry admits this call site and becomes the ACL refusal below.
        if (!entries) return std::nullopt;
        return acl::scope_ids_of(*entries);
      });
  if (!scope_ids) return reject(acl::not_allowed_message(command_key));
  // Checked after the ACL, so a command the ACL refuses reports the ACL message even when its
  // service is also unknown.
  if (!has_service(name->service)) return reject("plugin " + name->service + " not found");
  Decision decision;
  decision.kind = Decision::Kind::kInvoke;
  decision.name = std::move(*name);
  decision.scope_ids = std::move(*scope_ids);
  return decision;
}

std::string answer_body(bool ok, const nlohmann::json& payload) {
  nlohmann::json answer = nlohmann::json::object();
  answer["ok"] = ok;
  answer[ok ? "value" : "error"] = payload;
  // error_handler_t::replace substitutes invalid UTF-8 instead of throwing, so the reply always
  // parses; ensure_ascii is off, so other text stays UTF-8.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kemro::shell::bridge
