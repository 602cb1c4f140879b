// What the window shell's own services (built-in and page services of this
// layer) may use beyond the public application interface. Not for the
// program's own code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_shell/application.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace kemro::shell {

struct AppHandle::Internals {
  virtual ~Internals() = default;

  // The native window and web view labelled `label`, or nullptr.
  virtual GtkWindow* native_window(std::string_view label) = 0;
  virtual WebKitWebView* native_webview(std::string_view label) = 0;
  // Labels of the open windows, in creation order.
  virtual std::vector<std::string> labels() const = 0;

  // Calls the page callback `callback_id` (registered in the page through the
  // bridge's bootstrap script) in the top frame of the web view `label`,
  // with `payload` as its one argument. Does nothing when the window is gone
  // or the page has navigated since the callback was registered.
  virtual void run_page_callback(std::string_view label, std::uint64_t callback_id,
                                 const nlohmann::json& payload) = 0;

  // The application context the build took over.
  virtual const Context& context() const = 0;

  // Stores `payload` for a page to fetch with "plugin:__channel__|fetch"
  // {"id": N} and returns N (random, below 2^53). A payload is fetched once.
  virtual std::uint64_t open_channel(nlohmann::json payload) = 0;
};

}  // namespace kemro::shell
