/*
 * Holds payloads under random ids and hands each one out once to a page's fetch call. put and take
 * share payloads_ under mutex_, so a payload stored on one thread can be taken on another.
 * ChannelService::invoke accepts only fetch with an unsigned numeric id and resolves with what
 * take returns.
 */
#include "window_shell/channel.h"

#include <sys/random.h>

#include "window_shell/bridge.h"

namespace kemro::shell {

std::uint64_t ChannelRegistry::put(nlohmann::json payload) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = 0;
  while (id == 0 || payloads_.contains(id)) {
    // A short or failed read resets id to zero, and zero or an id already in use makes the loop
    // draw again.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = 0;
    // Masking to 53 bits keeps the id exactly representable as a JavaScript number.
    id &= (std::uint64_t{1} << 53) - 1;
  }
  payloads_.emplace(id, std::move(payload));
  return id;
}

std::optional<nlohmann::json> ChannelRegistry::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = payloads_.find(id);
  if (found == payloads_.end()) return std::nullopt;
  // Moved out before the erase, so the payload is handed out once and a later take finds nothing.
  nlohmann::json payload = std::move(found->second);
  payloads_.erase(found);
  return payload;
}

std::string_view ChannelService::name() const { return bridge::kChannelService; }

void ChannelService::invoke(AppHandle& app, Invocation invocation) {
  (void)app;
  if (invocation.command != "fetch") {
    invocation.responder.reject("command " + invocation.command + " not found");
    return;
  }
  auto id = invocation.args.find("id");
  // is_number_unsigned refuses negative, fractional and text ids; nlohmann stores a non-negative
  // integer literal as unsigned.
  if (id == invocation.args.end() || !id->is_number_unsigned()) {
    invocation.responder.reject("channel fetch needs a numeric id");
    return;
  }
  auto payload = registry_.take(id->get<std::uint64_t>());
  if (!payload) {
    invocation.responder.reject("channel " + std::to_string(id->get<std::uint64_t>()) +
                                " not found");
    return;
  }
  invocation.responder.resolve(std::move(*payload));
}

}  // namespace kemro::shell
