// Test support: a recorder installed as the desktop's default handler.
//
// `HandlerRecorder::install(root)` writes, below `root`, a recorder program
// that appends its one argument as a line to a log, a desktop entry for it,
// and a mimeapps.list that makes it the default handler for http, https,
// mailto and tel addresses, for plain-text files and for folders. Programs
// started with `environment()` (or this process after `apply()`, before it
// first asks GIO for a handler) then hand every such address to the recorder
// instead of a real browser, mail program or file manager. Header-only, for
// tests; nothing here belongs to the program.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kemro::platform::testing {

class HandlerRecorder {
 public:
  static HandlerRecorder install(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    HandlerRecorder recorder(root);
    fs::create_directories(recorder.data_home() / "applications");
    fs::create_directories(recorder.config_home());
    {
      std::ofstream script(recorder.program());
      script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << recorder.log().string() << "'\n";
    }
    fs::permissions(recorder.program(), fs::perms::owner_all);
    const std::string types =
        "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
        "x-scheme-handler/tel;text/plain;inode/directory;";
    {
      std::ofstream entry(recorder.data_home() / "applications" / "recorder.desktop");
      entry << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\""
            << recorder.program().string() << "\" %u\nMimeType=" << types
            << "\nNoDisplay=true\n";
    }
    {
      std::ofstream list(recorder.config_home() / "mimeapps.list");
      list << "[Default Applications]\n";
      std::stringstream remaining(types);
      for (std::string type; std::getline(remaining, type, ';');) {
        list << type << "=recorder.desktop\n";
      }
    }
    return recorder;
  }

  // The variables that point GIO at the recorder.
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"XDG_DATA_HOME", data_home().string()}, {"XDG_CONFIG_HOME", config_home().string()}};
  }
  void apply() const {
    for (const auto& [name, value] : environment()) setenv(name.c_str(), value.c_str(), 1);
  }

  // The addresses recorded so far, oldest first.
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until at least `count` addresses are recorded or `limit` passed;
  // returns what is recorded then.
  std::vector<std::string> wait_for(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10))
      const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines = recorded();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lines = recorded();
    }
    return lines;
  }
  void clear() const { std::filesystem::remove(log()); }

  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path log() const { return root_ / "recorded.log"; }
  std::filesystem::path program() const { return root_ / "recorder"; }

 private:
  explicit HandlerRecorder(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace kemro::platform::testing
