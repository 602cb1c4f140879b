// The harness's displays: each kind starts, answers a screenshot from outside,
// gives a child the environment of its kind, and two at once never share a
// name; a stopped server no longer answers.
#include <gtest/gtest.h>

#include <set>

#include "harness.h"

namespace kemro::e2e {
namespace {

class DisplayTest : public testing::TestWithParam<DisplayKind> {};

TEST_P(DisplayTest, StartsAndShowsAScreenOfTheAskedSize) {
  auto display = Display::start(GetParam(), 640, 480);
  ASSERT_TRUE(display.has_value()) << display.error().message();
  EXPECT_EQ((*display)->kind(), GetParam());
  auto shot = (*display)->screenshot();
  ASSERT_TRUE(shot.has_value()) << shot.error().message();
  EXPECT_EQ(shot->width, 640) << (*display)->name();
  EXPECT_EQ(shot->height, 480) << (*display)->name();
  EXPECT_EQ(shot->pixels.size(), 640u * 480u);
}

TEST_P(DisplayTest, GivesAChildOnlyTheDisplayOfItsKind) {
  auto display = Display::start(GetParam(), 320, 240);
  ASSERT_TRUE(display.has_value()) << display.error().message();
  Environment environment = (*display)->environment();
  const bool wayland = GetParam() == DisplayKind::wayland;
  EXPECT_EQ(environment["GDK_BACKEND"], wayland ? "wayland" : "x11");
  EXPECT_EQ(environment[wayland ? "WAYLAND_DISPLAY" : "DISPLAY"], (*display)->name());
  EXPECT_EQ(environment[wayland ? "DISPLAY" : "WAYLAND_DISPLAY"], std::nullopt);
  // A client of the kind finds the server through that environment alone.
  const char* probe = wayland ? "/usr/bin/weston-info" : "/usr/bin/xdpyinfo";
  auto answered = run(probe, {}, environment, 20s);
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_TRUE(answered->exited && answered->status == 0) << probe << ": " << answered->stderr_text;
}

TEST_P(DisplayTest, DisplaysStartedTogetherHaveNamesOfTheirOwn) {
  std::vector<std::unique_ptr<Display>> displays;
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto display = Display::start(GetParam(), 320, 240);
    ASSERT_TRUE(display.has_value()) << display.error().message();
    names.insert((*display)->name());
    displays.push_back(std::move(*display));
  }
  EXPECT_EQ(names.size(), 3u);
  if (GetParam() == DisplayKind::x11) {
    // Numbers from a range that the first-free choice from :0 does not reach.
    for (const std::string& name : names) EXPECT_GE(std::stoi(name.substr(1)), 1000) << name;
  }
}

TEST_P(DisplayTest, AStoppedServerAnswersNoMore) {
  auto display = Display::start(GetParam(), 320, 240);
  ASSERT_TRUE(display.has_value()) << display.error().message();
  (*display)->stop_server();
  auto shot = (*display)->screenshot();
  EXPECT_FALSE(shot.has_value()) << (*display)->name();
}

INSTANTIATE_TEST_SUITE_P(EachKind, DisplayTest,
                         testing::Values(DisplayKind::x11, DisplayKind::wayland),
                         [](const testing::TestParamInfo<DisplayKind>& kind) {
                           return std::string(display_kind_name(kind.param));
                         });

}  // namespace
}  // namespace kemro::e2e
