// Bad arguments to every built-in service get an error naming the problem.
#include <gtest/gtest.h>

#include "window_shell/services/app_service.h"
#include "window_shell/services/event_service.h"
#include "window_shell/services/image_service.h"
#include "window_shell/services/path_service.h"
#include "window_shell/services/resources_service.h"
#include "support/stand_in_host.h"
#include "window_shell/services/webview_service.h"
#include "window_shell/services/window_service.h"

namespace kemro::shell::services {
namespace {

using testing::invocation;
using testing::StandInHost;

// `error` is a prefix: the answer's message must start with it, so any text after it may vary.
struct BadCall {
  std::string service;
  std::string command;
  Json args;
  std::string error;
};

class ServiceArguments : public ::testing::Test {
 protected:
  // Finds a service by name(). An unknown name throws, so a mistyped service in a case fails
  // loudly instead of testing nothing.
  CommandService& service(const std::string& name) {
    for (auto& candidate : services) {
      if (candidate->name() == name) return *candidate;
    }
    throw std::runtime_error("no service " + name);
  }
  // A single ResourceTable is shared by ResourcesService and ImageService, so ids made by image
  // commands are the ones "resources close" acts on.
  static std::vector<std::unique_ptr<CommandService>> make() {
    auto resources = std::make_shared<ResourceTable>();
    std::vector<std::unique_ptr<CommandService>> list;
    list.push_back(std::make_unique<PathService>());
    list.push_back(std::make_unique<EventService>(std::make_shared<EventHub>()));
    list.push_back(std::make_unique<WindowService>());
    list.push_back(std::make_unique<WebviewService>());
    list.push_back(std::make_unique<AppService>());
    list.push_back(std::make_unique<ResourcesService>(resources));
    list.push_back(std::make_unique<ImageService>(resources));
    return list;
  }
  StandInHost host;
  // gtest builds a new fixture for each test, so every test starts with fresh services and an
  // empty table.
  std::vector<std::unique_ptr<CommandService>> services = make();
};

TEST_F(ServiceArguments, BadArgumentsAreAnsweredWithErrors) {
  // Some rows pin down the order of checks. activity_name is refused as not supported before any
  // window lookup. A "title" call without a label falls back to "main", the default the expected
  // text shows. 4294967296.0 passes the whole-number check but not the resource-id check. 65536 x
  // 65536 asks for 65536 × 65536 × 4 = 17179869184 bytes, a count that needs more than 32 bits to
  // state.
  const BadCall cases[] = {
      {"path", "normalize", Json::object(), "command \"normalize\": missing argument \"path\""},
      {"path", "normalize", {{"path", 5}}, "command \"normalize\": argument \"path\" must be a string"},
      {"path", "join", {{"paths", "a"}}, "command \"join\": argument \"paths\" must be an array"},
      {"path", "join", {{"paths", {"a", 1}}}, "command \"join\": argument \"paths\" must be an array of texts"},
      {"path", "basename", {{"path", "a"}, {"ext", 1}}, "command \"basename\": argument \"ext\" must be a string"},
      {"path", "resolve_directory", Json::object(), "command \"resolve_directory\": missing argument \"directory\""},
      {"path", "resolve_directory", {{"directory", 99}}, "command \"resolve_directory\": unknown base directory 99"},
      {"path", "resolve_directory", {{"directory", "nowhere"}}, "command \"resolve_directory\": unknown base directory \"nowhere\""},
      {"path", "chmod", {{"path", "a"}}, "service \"path\" has no command \"chmod\""},
      {"event", "listen", {{"handler", 1}}, "command \"listen\": missing argument \"event\""},
      {"event", "listen", {{"event", "a b"}, {"handler", 1}}, "command \"listen\": invalid event name \"a b\""},
      {"event", "listen", {{"event", "a"}}, "command \"listen\": missing argument \"handler\""},
      {"event", "listen", {{"event", "a"}, {"handler", -1}}, "command \"listen\": argument \"handler\" must be a whole number"},
      {"event", "listen", {{"event", "a"}, {"handler", 1}, {"target", 3}}, "command \"listen\": event target must be a label or {kind, label}"},
      {"event", "listen", {{"event", "a"}, {"handler", 1}, {"target", {{"kind", "Planet"}}}}, "command \"listen\": unknown event target kind \"Planet\""},
      {"event", "listen", {{"event", "a"}, {"handler", 1}, {"target", {{"kind", "Window"}}}}, "command \"listen\": event target of kind \"Window\" must have a \"label\" text"},
      {"event", "unlisten", {{"event", "a"}}, "command \"unlisten\": missing argument \"eventId\""},
      {"event", "emit", {{"event", ""}}, "command \"emit\": invalid event name \"\""},
      {"event", "emit_to", {{"event", "a"}}, "command \"emit_to\": missing argument \"target\""},
      {"event", "broadcast", Json::object(), "service \"event\" has no command \"broadcast\""},
      {"window", "title", Json::object(), "window \"main\" not found"},
      {"window", "inner_size", {{"label", "ghost"}}, "window \"ghost\" not found"},
      {"window", "is_visible", {{"label", 7}}, "command \"is_visible\": argument \"label\" must be a string"},
      {"window", "activity_name", Json::object(), "command \"activity_name\" is not supported on this platform"},
      {"window", "scene_identifier", Json::object(), "command \"scene_identifier\" is not supported on this platform"},
      {"window", "close", Json::object(), "service \"window\" has no command \"close\""},
      {"webview", "webview_size", {{"label", "ghost"}}, "webview \"ghost\" not found"},
      {"webview", "print", Json::object(), "service \"webview\" has no command \"print\""},
      {"app", "register_listener", {{"event", "x"}}, "command \"register_listener\": missing argument \"handler\""},
      {"app", "app_hide", Json::object(), "service \"app\" has no command \"app_hide\""},
      {"resources", "close", Json::object(), "command \"close\": missing argument \"rid\""},
      {"resources", "close", {{"rid", "1"}}, "command \"close\": argument \"rid\" must be a whole number"},
      {"resources", "close", {{"rid", 4294967296.0}}, "command \"close\": argument \"rid\" must be a resource id"},
      {"resources", "close", {{"rid", 42}}, "resource id 42 not found"},
      {"image", "new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, "command \"new\": image of 1 x 1 needs 4 RGBA bytes, got 3"},
      {"image", "new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}, "command \"new\": argument \"rgba\" must be an array of bytes (0 to 255)"},
      {"image", "new", {{"rgba", Json::array()}, {"width", 0}, {"height", 0}}, "command \"new\": image size 0 x 0 is not valid"},
      {"image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1.5}, {"height", 1}}, "command \"new\": argument \"width\" must be a whole number"},
      {"image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 65536}, {"height", 65536}}, "command \"new\": image of 65536 x 65536 needs 17179869184 RGBA bytes, got 4"},
      {"image", "from_bytes", {{"bytes", {1, 2, 3}}}, "command \"from_bytes\": image bytes could not be decoded"},
      {"image", "from_path", {{"path", "/nonexistent/x.png"}}, "command \"from_path\": image \"/nonexistent/x.png\" could not be read"},
      {"image", "size", {{"rid", 9}}, "resource id 9 not found"},
      {"image", "rgba", Json::object(), "command \"rgba\": missing argument \"rid\""},
  };
  for (const BadCall& c : cases) {
    std::string shown = c.service + "|" + c.command + " " + c.args.dump();
    // run hands back the answer as a Result, without any responder.
    auto answer = service(c.service).run(host, invocation(c.service, c.command, c.args));
    // On an unexpected success the answer is printed. ASSERT stops the case before error() is
    // read.
    ASSERT_FALSE(answer.has_value()) << shown << " answered " << answer->dump();
    EXPECT_TRUE(answer.error().message().starts_with(c.error))
        << shown << "\n  got: " << answer.error().message() << "\n  want: " << c.error;
  }
}

// The command "x" is unknown to every service, yet the expected text is the arguments error, so
// the object check must come before command lookup in each service.
TEST_F(ServiceArguments, ArgumentsThatAreNoObjectAreRefused) {
  for (auto& candidate : services) {
    auto answer = candidate->run(host, invocation(std::string(candidate->name()), "x", Json::array()));
    ASSERT_FALSE(answer.has_value()) << candidate->name();
    EXPECT_EQ(answer.error().message(), "command \"x\": arguments must be an object")
        << candidate->name();
  }
}

// dispatch answers through the invocation's responder instead of returning. The sink records (ok,
// payload) pairs in call order, and an error arrives as its message text with ok false.
TEST_F(ServiceArguments, DispatchAnswersThroughTheResponder) {
  std::vector<std::pair<bool, Json>> answers;
  auto sink = [&](bool ok, Json payload) { answers.emplace_back(ok, std::move(payload)); };
  auto good = invocation("app", "name", Json::object());
  good.responder = Responder(sink);
  // The invocation is moved into dispatch, so the second call gets an invocation of its own.
  service("app").dispatch(host, std::move(good));
  auto bad = invocation("app", "nothing", Json::object());
  bad.responder = Responder(sink);
  service("app").dispatch(host, std::move(bad));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (std::pair<bool, Json>{true, "Kemro"}));
  EXPECT_EQ(answers[1], (std::pair<bool, Json>{false, "service \"app\" has no command \"nothing\""}));
}

}  // namespace
}  // namespace kemro::shell::services
