// The window shell's channel service: a service hands a page a larger
// payload by storing it under a channel id and sending the page only the id;
// the page then fetches it with "plugin:__channel__|fetch" {"id": N}, which
// the bridge admits without consulting the authority.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "window_shell/page_service.h"

namespace kemro::shell {

// Payloads waiting to be fetched. Ids are random and below 2^53, so pages
// can hold them as numbers and cannot guess another page's. Thread-safe.
class ChannelRegistry {
 public:
  // Stores `payload` and returns its new id.
  std::uint64_t put(nlohmann::json payload);
  // Removes and returns the payload stored under `id`, or nothing.
  std::optional<nlohmann::json> take(std::uint64_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, nlohmann::json> payloads_;
};

class ChannelService final : public PageService {
 public:
  explicit ChannelService(ChannelRegistry& registry) : registry_(registry) {}
  std::string_view name() const override;
  // "fetch" {"id": N}: resolves with the payload and forgets it; rejects an
  // unknown id or command.
  void invoke(AppHandle& app, Invocation invocation) override;

 private:
  ChannelRegistry& registry_;
};

}  // namespace kemro::shell
