#include "window_shell/acl.h"

#include <algorithm>

#include "base/fatal.h"

namespace kemro::shell::acl {

namespace {

// The length of the character that starts at `position`: a whole UTF-8
// sequence when one is there, otherwise the single byte, so that "?" and "*"
// step over characters rather than bytes and never stop inside one.
std::size_t character_length(std::string_view text, std::size_t position) {
  auto byte = static_cast<unsigned char>(text[position]);
  std::size_t length = byte < 0x80 ? 1 : byte >= 0xC2 && byte < 0xE0 ? 2
                     : byte >= 0xE0 && byte < 0xF0                  ? 3
                     : byte >= 0xF0 && byte < 0xF5                  ? 4
                                                                    : 1;
  if (position + length > text.size()) return 1;
  for (std::size_t next = 1; next < length; ++next) {
    if ((static_cast<unsigned char>(text[position + next]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// Wildcard match of the whole `label` against `pattern`. Only the most recent
// "*" is ever resumed: a later "*" that is reached makes every earlier choice
// final, so the work is bounded by the product of the two lengths whatever
// the input.
bool wildcard_match(std::string_view pattern, std::string_view label) {
  std::size_t p = 0, l = 0;
  std::size_t star = std::string_view::npos;  // pattern position after the last "*"
  std::size_t resume = 0;                     // label position that "*" would take next
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      l += character_length(label, l);
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      resume += character_length(label, resume);
      p = star;
      l = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [label](const LabelPattern& pattern) { return pattern.matches(label); });
}

bool context_fits(const ExecutionContext& context, const Origin& origin) {
  if (std::holds_alternative<LocalContext>(context)) return origin.kind == Origin::Kind::kLocal;
  if (origin.kind != Origin::Kind::kRemote) return false;
  const auto& remote = std::get<RemoteUrlPattern>(context);
  return remote.pattern != nullptr && remote.pattern->test(origin.url);
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const { return wildcard_match(text_, label); }

std::optional<std::vector<const ResolvedEntry*>> Authority::resolve_access(
    const CallSite& call) const {
  const std::string key(call.command_key);
  if (denied_commands.contains(key)) return std::nullopt;
  auto granted = allowed_commands.find(key);
  if (granted == allowed_commands.end()) return std::nullopt;
  std::vector<const ResolvedEntry*> admitting;
  for (const ResolvedEntry& entry : granted->second) {
    bool labels_fit =
        any_matches(entry.webviews, call.webview_label) || any_matches(entry.windows, call.window_label);
    if (labels_fit && context_fits(entry.context, call.origin)) admitting.push_back(&entry);
  }
  if (admitting.empty()) return std::nullopt;
  return admitting;
}

std::vector<const Scope*> Authority::command_scopes_for(
    std::span<const std::uint64_t> scope_ids) const {
  std::vector<const Scope*> scopes;
  scopes.reserve(scope_ids.size());
  for (std::uint64_t id : scope_ids) {
    auto found = command_scopes.find(id);
    if (found == command_scopes.end()) {
      fatal_stop("missing command scope for key " + std::to_string(id));
    }
    scopes.push_back(&found->second);
  }
  return scopes;
}

const Scope* Authority::global_scope(std::string_view service) const {
  auto found = global_scopes.find(std::string(service));
  return found == global_scopes.end() ? nullptr : &found->second;
}

std::vector<std::uint64_t> scope_ids_of(const std::vector<const ResolvedEntry*>& entries) {
  std::vector<std::uint64_t> ids;
  for (const ResolvedEntry* entry : entries) {
    if (entry->scope_id) ids.push_back(*entry->scope_id);
  }
  return ids;
}

std::string not_allowed_message(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

}  // namespace kemro::shell::acl
