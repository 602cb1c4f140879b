// Reading the test backend's record: one JSON object a line, appended and
// flushed as events happen, so tests can read it while the backend runs.
// Header-only, for tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kemro::fixture {

// The records written so far whose "event" is `event` (every record when
// `event` is empty). A line still being written is skipped.
inline std::vector<nlohmann::json> read_records(const std::filesystem::path& file,
                                                std::string_view event = {}) {
  std::vector<nlohmann::json> records;
  std::ifstream input(file);
  for (std::string line; std::getline(input, line);) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded()) continue;
    if (event.empty() || record.value("event", "") == event) records.push_back(std::move(record));
  }
  return records;
}

// The first body of a POST /report, parsed as JSON, for which `accept` holds;
// polled until `limit` passes.
inline std::optional<nlohmann::json> wait_for_report(
    const std::filesystem::path& file, const std::function<bool(const nlohmann::json&)>& accept,
    std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    for (const nlohmann::json& request : read_records(file, "request")) {
      if (request.value("target", "") != "/report") continue;
      nlohmann::json report = nlohmann::json::parse(request.value("body", ""), nullptr, false);
      if (!report.is_discarded() && accept(report)) return report;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kemro::fixture
