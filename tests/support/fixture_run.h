// For tests only: the test backend program, started on a port of the test's
// choosing and stopped with the object, and its record.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture_backend/record.h"
#include "platform/process.h"
#include "support/test_folder.h"

namespace kemro::backend {

inline std::filesystem::path fixture_backend_program() {
  return std::filesystem::path(KEMRO_BINARY_DIR) / "tests/fixture_backend/fixture_backend";
}

using fixture::read_records;

class FixtureRun {
 public:
  // Starts the test backend on 127.0.0.1:`port` with the extra environment
  // (KEMRO_FIXTURE_MODE and friends); its record goes to a file of its own.
  FixtureRun(std::uint16_t port, std::vector<platform::EnvironmentChange> environment) {
    platform::LaunchDescription description;
    description.program = fixture_backend_program();
    description.arguments = {"serve", "--host", "127.0.0.1", "--port", std::to_string(port)};
    description.environment = std::move(environment);
    description.environment.push_back({"KEMRO_FIXTURE_RECORD", record_file().string()});
    description.environment.push_back({"KEMRO_FIXTURE_LIFETIME_MS", "120000"});
    auto child = platform::ChildProcess::launch(description);
    if (child) child_.emplace(std::move(*child));
  }
  ~FixtureRun() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }

  bool started() const { return child_.has_value(); }
  std::filesystem::path record_file() const { return folder_ / "record.jsonl"; }
  std::vector<nlohmann::json> records() const { return read_records(record_file()); }
  std::vector<nlohmann::json> records(const std::string& event) const { return read_records(record_file(), event); }

  // Waits up to `limit` until `count` records of `event` are there.
  bool wait_for(const std::string& event, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (records(event).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  platform::TestFolder folder_;
  std::optional<platform::ChildProcess> child_;
};

}  // namespace kemro::backend
