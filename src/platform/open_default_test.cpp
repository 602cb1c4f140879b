/*
 * Tests the default-handler calls in an environment that world() builds once per process: a
 * handler recorder installed as the desktop's default handler, and a private dbus-daemon set as
 * the session bus. FakeFileManager claims the file-manager name on that bus from its own thread
 * and main context, and it records the items of ShowItems calls. Tests that create one take the
 * bus path; the others take the fallback that opens a folder. The recorder is cleared before each
 * test, and its recordings show which addresses reached a handler.
 */
#include "platform/open_default.h"

#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/open_default_recorder.h"
#include "support/test_folder.h"

namespace kemro::platform {
namespace {

using testing::HandlerRecorder;

// A session bus of this test's own (dbus-daemon), ended with the process.
class PrivateBus {
 public:
  // Runs the daemon with --fork, so it keeps running after popen's command ends. It prints its
  // address and then its pid, one per line. When popen or a read fails, the address stays empty
  // and pid_ stays 0.
  PrivateBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    // strcspn cuts the line at its newline, keeping only the address.
    if (fgets(line, sizeof line, out) != nullptr) address_ = std::string(line, strcspn(line, "\n"));
    if (fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    pclose(out);
  }
  ~PrivateBus() {
    // The daemon keeps running after pclose, so it is ended here by pid. With no pid read, nothing
    // is sent.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// A file manager on the bus, served from a thread of its own: it records the
// items that ShowItems is asked to show.
class FakeFileManager {
 public:
  // Waits until serve has registered or failed to, so serving() answers correctly once the
  // constructor returns, and context_ is set before the destructor can use it.
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~FakeFileManager() {
    // stop_ is set before the wakeup, so the blocked g_main_context_iteration returns and the loop
    // sees stop_ and ends.
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
  }
  bool serving() const { return serving_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, void* self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    if (std::string_view(method) == "ShowItems") {
      g_autofree const char** uris = nullptr;
      const char* startup_id = nullptr;
      // "^a&s" gives a newly allocated array of strings that point into parameters, so g_autofree
      // frees only the array.
      g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
      // shown() reads the list from the test's thread, so both sides take mutex_.
      std::lock_guard lock(manager->mutex_);
      for (const char** uri = uris; *uri != nullptr; ++uri) manager->shown_.emplace_back(*uri);
    }
    // Every call is answered with an empty reply, so the caller's g_dbus_connection_call_sync
    // returns.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address) {
    context_ = g_main_context_new();
    // Making context_ the thread default ties the connection created next to it, so its method
    // calls are dispatched by this thread's loop.
    g_main_context_push_thread_default(context_);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a call that arrives as soon as the
    // name is owned finds it. serving_ records only that RequestName returned a reply.
    if (connection != nullptr &&
        g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                          node->interfaces[0], &vtable, this, nullptr,
                                          nullptr) != 0) {
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      serving_ = reply != nullptr;
    }
    {
      std::lock_guard lock(mutex_);
      // started_ is set even when setup failed, so the constructor never waits forever.
      started_ = true;
    }
    ready_.notify_all();
    while (!stop_) g_main_context_iteration(context_, TRUE);
    // The connection is closed and the context released only after the loop ends, in the reverse
    // order of setup.
    if (connection != nullptr) g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::atomic<bool> serving_ = false;
  std::atomic<bool> stop_ = false;
  GMainContext* context_ = nullptr;
  std::vector<std::string> shown_;
};

// The recorder as default handler and a private session bus, set up before
// anything in this process asks GIO for a handler or a bus.
struct World {
  // Members are built in declaration order: the recorder needs the folder's path, and the
  // constructor body then needs the bus address.
  TestFolder folder;
  HandlerRecorder recorder = HandlerRecorder::install(folder.path());
  PrivateBus bus;
  World() {
    recorder.apply();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // The daemon may end before this process does: that must not end it.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
  }
};

// A function-local static builds the world once, at the first test's SetUp, and keeps it for the
// rest of the process.
World& world() {
  static World made;
  return made;
}

class OpenDefaultTest : public ::testing::Test {
 protected:
  // Clearing keeps recordings from earlier tests out of this test's checks.
  void SetUp() override { world().recorder.clear(); }
};

TEST_F(OpenDefaultTest, TheDefaultHandlerOfTheSchemeReceivesTheAddress) {
  const std::string addresses[] = {"https://example.org/a?b#c", "http://127.0.0.1:9/",
                                   "mailto:someone@example.org", "tel:+4930123"};
  // The recorder keeps every address of this test, so after the i-th open it must hold i + 1
  // entries, the last being this address.
  for (std::size_t i = 0; i < std::size(addresses); ++i) {
    Result<void> opened = open_with_default_handler(addresses[i]);
    EXPECT_TRUE(opened) << addresses[i] << ": " << opened.error().message();
    std::vector<std::string> recorded = world().recorder.wait_for(i + 1);
    ASSERT_EQ(recorded.size(), i + 1) << addresses[i];
    EXPECT_EQ(recorded.back(), addresses[i]);
  }
}

TEST_F(OpenDefaultTest, AnAddressWithoutSchemeOrHandlerFails) {
  struct Case {
    std::string address;
    std::string error_start;
  };
  const Case cases[] = {
      {"example.org/x", "cannot open example.org/x: the address has no scheme"},
      {"", "cannot open : the address has no scheme"},
      {"kemro-unhandled://x", "cannot open kemro-unhandled://x: "},
  };
  // The third case has a scheme but no handler, so only the start of GIO's message is fixed.
  for (const Case& test : cases) {
    Result<void> opened = open_with_default_handler(test.address);
    ASSERT_FALSE(opened) << test.address;
    EXPECT_TRUE(opened.error().message().starts_with(test.error_start))
        << test.address << ": " << opened.error().message();
  }
  // Waiting briefly for one recording and getting none shows that no failed case started a
  // handler.
  EXPECT_TRUE(world().recorder.wait_for(1, std::chrono::milliseconds(300)).empty());
}

TEST_F(OpenDefaultTest, FileAddressesEscapeWhatAnAddressCannotCarry) {
  EXPECT_EQ(file_uri("/tmp/a b/c#d.txt").value(), "file:///tmp/a%20b/c%23d.txt");
  EXPECT_EQ(file_uri("/").value(), "file:///");
  EXPECT_FALSE(file_uri("relative/path"));
}

TEST_F(OpenDefaultTest, RevealAsksTheFileManagerToShowTheItems) {
  ASSERT_FALSE(world().bus.address().empty()) << "no private session bus";
  // The fake manager lives only within this test, so later tests find no FileManager1 and take the
  // fallback.
  FakeFileManager manager(world().bus.address());
  ASSERT_TRUE(manager.serving());
  Result<void> revealed = reveal_in_file_manager({"/tmp/a b.txt", "/etc/hosts"});
  EXPECT_TRUE(revealed) << revealed.error().message();
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{"file:///tmp/a%20b.txt", "file:///etc/hosts"}));
  // The bus path succeeded, so no folder was also opened.
  EXPECT_TRUE(world().recorder.wait_for(1, std::chrono::milliseconds(300)).empty());
}

// (GIO hands a local file to a handler as its path, not as a "file://" address.)
TEST_F(OpenDefaultTest, RevealWithoutAFileManagerOpensTheFolderOfTheFirstItem) {
  ASSERT_FALSE(world().bus.address().empty()) << "no private session bus";
  // With no manager on the bus, ShowItems fails, and the first item's parent "/etc" goes to its
  // default handler. The second item is not used.
  Result<void> revealed = reveal_in_file_manager({"/etc/hosts", "/tmp/x"});
  EXPECT_TRUE(revealed) << revealed.error().message();
  EXPECT_EQ(world().recorder.wait_for(1), std::vector<std::string>{"/etc"});
}

TEST_F(OpenDefaultTest, RevealNeedsAbsoluteItems) {
  // An empty list and a relative item both fail before the bus is reached.
  EXPECT_FALSE(reveal_in_file_manager({}));
  EXPECT_FALSE(reveal_in_file_manager({"relative.txt"}));
}

}  // namespace
}  // namespace kemro::platform
