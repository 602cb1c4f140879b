// For the services' unit tests: a window shell without a display. It has
// window labels but no native windows, and records the page callbacks it is
// asked to run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "window_shell/services/command_service.h"

namespace kemro::shell::services::testing {

struct PageCallback {
  std::string label;
  std::uint64_t callback_id;
  Json payload;
};

class StandInHost final : public Host {
 public:
  StandInHost() {
    context_.package_info.name = "Kemro";
    context_.package_info.version = SemanticVersion{0, 2, 1, "", ""};
    context_.config.identifier = "com.example.kemro";
  }

  GtkWindow* native_window(std::string_view) override { return nullptr; }
  WebKitWebView* native_webview(std::string_view) override { return nullptr; }
  std::vector<std::string> labels() const override { return labels_; }
  void run_page_callback(std::string_view label, std::uint64_t callback_id,
                         const nlohmann::json& payload) override {
    callbacks.push_back(PageCallback{std::string(label), callback_id, payload});
  }
  const Context& context() const override { return context_; }
  std::uint64_t open_channel(nlohmann::json) override { return ++channels_; }

  std::vector<std::string> labels_ = {"main"};
  std::vector<PageCallback> callbacks;

 private:
  Context context_;
  std::uint64_t channels_ = 0;
};

// An invocation of `command` with `args` from the page in window `label`.
inline Invocation invocation(std::string service, std::string command, Json args,
                             std::string label = "main") {
  Invocation call;
  call.service = std::move(service);
  call.command = std::move(command);
  call.args = std::move(args);
  call.caller.window_label = label;
  call.caller.webview_label = label;
  return call;
}

}  // namespace kemro::shell::services::testing
