/*
 * Tests the event service and its shared EventHub through a host that records each delivered
 * callback in host.callbacks, one entry per delivery in listener order, carrying the page label,
 * the handler id and the {event, id, payload} object. Each EventServiceTest case gives one hub to
 * both the service and the case, so listeners added through commands can be checked with
 * hub->listeners(). The file also covers event-name checking and the app service's answers and
 * listener bookkeeping.
 */
#include "window_shell/services/event_service.h"

#include <gtest/gtest.h>

#include "window_shell/services/app_service.h"
#include "support/stand_in_host.h"

namespace kemro::shell::services {
namespace {

using testing::invocation;
using testing::StandInHost;

class EventServiceTest : public ::testing::Test {
 protected:
  // Runs one event command as if it came from the page labelled `label`. That is "main" unless a
  // case passes another, and it becomes the page a listener belongs to.
  Result<Json> call(std::string command, Json args, std::string label = "main") {
    return service.run(host, invocation("event", std::move(command), std::move(args), label));
  }
  // Registers a listener and returns its event id. On failure it records a test failure and
  // returns 0, so the case goes on instead of stopping at value().
  std::uint64_t listen(Json args, std::string label = "main") {
    auto id = call("listen", std::move(args), label);
    EXPECT_TRUE(id.has_value()) << id.error().message();
    return id.value_or(Json(0)).get<std::uint64_t>();
  }
  // Handler ids in delivery order, so a case can compare who heard an emit, e.g. {1, 2} for the
  // target "main" below.
  std::vector<std::uint64_t> delivered_handlers() const {
    std::vector<std::uint64_t> handlers;
    for (const auto& callback : host.callbacks) handlers.push_back(callback.callback_id);
    return handlers;
  }

  StandInHost host;
  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
  EventService service{hub};
};

TEST_F(EventServiceTest, EmitReachesListenerUntilUnlisten) {
  // Only the listener whose event name matches hears the emit. Handler 8 listens to "other" and
  // must stay silent, which is why exactly one callback is expected.
  std::uint64_t id = listen({{"event", "greeting"}, {"handler", 7}});
  listen({{"event", "other"}, {"handler", 8}});
  ASSERT_TRUE(call("emit", {{"event", "greeting"}, {"payload", {{"text", "hi"}}}}).has_value());
  ASSERT_EQ(host.callbacks.size(), 1u);
  EXPECT_EQ(host.callbacks[0].label, "main");
  EXPECT_EQ(host.callbacks[0].callback_id, 7u);
  EXPECT_EQ(host.callbacks[0].payload,
            (Json{{"event", "greeting"}, {"id", id}, {"payload", {{"text", "hi"}}}}));

  // After unlisten, the second emit adds no callback, so the count stays at 1.
  ASSERT_TRUE(call("unlisten", {{"event", "greeting"}, {"eventId", id}}).has_value());
  ASSERT_TRUE(call("emit", {{"event", "greeting"}}).has_value());
  EXPECT_EQ(host.callbacks.size(), 1u);
  // A second unlisten of the same id changes nothing and is no error.
  EXPECT_TRUE(call("unlisten", {{"event", "greeting"}, {"eventId", id}}).has_value());
}

TEST_F(EventServiceTest, UnlistenNeedsTheEventNameOfTheListener) {
  // unlisten matches on both the event name and the id. Removing this id under "b" leaves the "a"
  // listener in place, and it still receives the emit.
  std::uint64_t id = listen({{"event", "a"}, {"handler", 1}});
  ASSERT_TRUE(call("unlisten", {{"event", "b"}, {"eventId", id}}).has_value());
  ASSERT_TRUE(call("emit", {{"event", "a"}}).has_value());
  EXPECT_EQ(host.callbacks.size(), 1u);
}

TEST_F(EventServiceTest, EmitToReachesListenersOfThatTarget) {
  // Both labels must be known to the host, since emit drops the listeners of pages that are gone.
  host.labels_ = {"main", "second"};
  listen({{"event", "e"}, {"handler", 1}});                                        // Any
  listen({{"event", "e"}, {"handler", 2}, {"target", "main"}});                    // label
  // Handler 3 belongs to the page "second" and targets the Window labelled "second".
  listen({{"event", "e"}, {"handler", 3}, {"target", {{"kind", "Window"}, {"label", "second"}}}},
         "second");
  listen({{"event", "e"}, {"handler", 4}, {"target", {{"kind", "App"}}}});
  struct Case {
    Json target;
    std::vector<std::uint64_t> handlers;
  };
  // Handler 1 (Any) hears every emit_to. The plain label "main" reaches the listener labelled
  // "main". A WebviewWindow target labelled "second" reaches handler 3, whose Window target
  // carries that label. {kind App} reaches the App listener, {kind Any} reaches all four, and an
  // unknown label reaches only handler 1.
  const Case cases[] = {
      {"main", {1, 2}},
      {{{"kind", "WebviewWindow"}, {"label", "second"}}, {1, 3}},
      {{{"kind", "App"}}, {1, 4}},
      {{{"kind", "Any"}}, {1, 2, 3, 4}},
      {"nobody", {1}},
  };
  for (const Case& c : cases) {
    host.callbacks.clear();
    auto answer = call("emit_to", {{"event", "e"}, {"target", c.target}});
    ASSERT_TRUE(answer.has_value()) << c.target.dump() << ": " << answer.error().message();
    EXPECT_EQ(delivered_handlers(), c.handlers) << c.target.dump();
  }
  host.callbacks.clear();
  // A plain emit has no target, so all four listeners hear it whatever targets they gave.
  ASSERT_TRUE(call("emit", {{"event", "e"}}).has_value());
  EXPECT_EQ(delivered_handlers(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(EventServiceTest, ListenersOfGonePagesAreDropped) {
  host.labels_ = {"main", "second"};
  listen({{"event", "e"}, {"handler", 1}});
  listen({{"event", "e"}, {"handler", 2}}, "second");
  // With "second" no longer among the host's labels, the next emit drops that page's listener
  // instead of delivering to it.
  host.labels_ = {"main"};  // the window "second" closed
  ASSERT_TRUE(call("emit", {{"event", "e"}}).has_value());
  EXPECT_EQ(delivered_handlers(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(hub->listeners().size(), 1u);

  // forget_page removes listeners without any emit taking place.
  hub->forget_page("main");  // its document went away
  EXPECT_TRUE(hub->listeners().empty());
}

TEST(EventNames, AllowOnlyTheNamedCharacters) {
  // ':' and '/' are allowed, so a URL-like name passes. A space, '.', a non-ASCII letter, a
  // newline, '*' and the empty name all fail.
  for (std::string_view good : {"a", "A-z_0:9/x", "kemro://menu"}) {
    EXPECT_TRUE(check_event_name(good).has_value()) << good;
  }
  for (std::string_view bad : {"", "a b", "a.b", "é", "a\n", "a*"}) {
    EXPECT_FALSE(check_event_name(bad).has_value()) << bad;
  }
}

// Each app command answers a fixed value from the host's application context; bundle_type answers
// null.
TEST(AppService, AnswersFromTheContext) {
  StandInHost host;
  AppService service;
  struct Case {
    std::string command;
    Json expected;
  };
  const Case cases[] = {
      {"name", "Kemro"},
      {"version", "0.2.1"},
      {"identifier", "com.example.kemro"},
      {"shell_version", std::string(kShellVersion)},
      {"bundle_type", nullptr},
      {"supports_multiple_windows", true},
  };
  for (const Case& c : cases) {
    auto answer = service.run(host, invocation("app", c.command, Json::object()));
    ASSERT_TRUE(answer.has_value()) << c.command << ": " << answer.error().message();
    EXPECT_EQ(*answer, c.expected) << c.command;
  }
}

// Registering the same {event, handler} pair twice keeps one listener, and removing it with that
// same pair empties the list.
TEST(AppService, KeepsListenersUntilRemoved) {
  StandInHost host;
  AppService service;
  Json listener = {{"event", "back-button"}, {"handler", 5}};
  ASSERT_TRUE(service.run(host, invocation("app", "register_listener", listener)).has_value());
  ASSERT_TRUE(service.run(host, invocation("app", "register_listener", listener)).has_value());
  EXPECT_EQ(service.listeners().size(), 1u);
  ASSERT_TRUE(service.run(host, invocation("app", "remove_listener", listener)).has_value());
  EXPECT_TRUE(service.listeners().empty());
}

}  // namespace
}  // namespace kemro::shell::services
