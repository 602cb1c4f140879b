/*
 * Hands addresses and files to the desktop through GIO. open_with_default_handler checks for a
 * scheme and launches the default application for the address, and file_uri turns an absolute path
 * into an escaped file address. reveal_in_file_manager converts every item that way and asks the
 * FileManager1 service on the session bus to show them, falling back to opening the first item's
 * folder. Strings that GLib allocates are freed by OwnedText or g_autoptr on every return.
 */
#include "platform/open_default.h"

#include <gio/gio.h>

#include <memory>

namespace kemro::platform {
namespace {

// How long the file manager may take to answer (it may first have to be
// started by the bus).
constexpr int kFileManagerTimeoutMs = 5000;

// Lets unique_ptr release strings that GLib allocated, using g_free.
struct GFreeDeleter {
  void operator()(void* pointer) const { g_free(pointer); }
};
using OwnedText = std::unique_ptr<char, GFreeDeleter>;

// A null error still yields a message, "what: unknown error".
Error gio_error(std::string_view what, const GError* error) {
  std::string text(what);
  text += ": ";
  text += error != nullptr ? error->message : "unknown error";
  return Error(std::move(text));
}

Result<void> show_items_over_dbus(const std::vector<std::string>& uris) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail(gio_error("session bus", error));

  std::vector<const char*> uri_list;
  for (const std::string& uri : uris) uri_list.push_back(uri.c_str());
  // The "^as" format reads a null-terminated string array, hence the closing nullptr.
  uri_list.push_back(nullptr);
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uri_list.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kFileManagerTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(gio_error("file manager", error));
  return {};
}

}  // namespace

Result<void> open_with_default_handler(std::string_view uri) {
  const std::string text(uri);
  // g_uri_parse_scheme gives null when the text does not start with a scheme such as "mailto:", as
  // with "example.org/x".
  OwnedText scheme(g_uri_parse_scheme(text.c_str()));
  if (scheme == nullptr) return fail("cannot open " + text + ": the address has no scheme");
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    return fail(gio_error("cannot open " + text, error));
  }
  return {};
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("not an absolute path: " + path.string());
  g_autoptr(GError) error = nullptr;
  OwnedText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (uri == nullptr) return fail(gio_error("cannot make an address of " + path.string(), error));
  return std::string(uri.get());
}

Result<void> reveal_in_file_manager(const std::vector<std::filesystem::path>& items) {
  if (items.empty()) return fail("no item to reveal");
  std::vector<std::string> uris;
  // Every item is converted before the bus is used, so a relative path fails without the file
  // manager being contacted.
  for (const std::filesystem::path& item : items) {
    Result<std::string> uri = file_uri(item);
    if (!uri) return fail(uri.error());
    uris.push_back(std::move(*uri));
  }
  Result<void> shown = show_items_over_dbus(uris);
  if (shown) return {};

  // No file manager on the bus: open the folder that holds the first item.
  Result<std::string> folder = file_uri(items.front().parent_path());
  if (!folder) return fail(folder.error());
  Result<void> opened = open_with_default_handler(*folder);
  // When the fallback also fails, both messages are joined, the file manager's first.
  if (!opened) return fail(shown.error().message() + "; " + opened.error().message());
  return {};
}

}  // namespace kemro::platform
