#include "main/context_thread.h"

#include <pthread.h>

#include <string>

#include <gtest/gtest.h>

namespace kemro::app {
namespace {

TEST(ContextThreadTest, RunsTheWorkOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack_size = 0;
  std::string name;
  bool on_other_thread = false;
  pthread_t caller = pthread_self();
  auto result = run_on_thread(kContextThreadName, kContextThreadStackSize, [&] {
    on_other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attributes, &stack_size), 0);
    pthread_attr_destroy(&attributes);
    char buffer[16] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), buffer, sizeof buffer), 0);
    name = buffer;
  });
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(on_other_thread);
  EXPECT_EQ(stack_size, 8u * 1024 * 1024);
  EXPECT_EQ(name, kContextThreadName);
}

TEST(ContextThreadTest, AnImpossibleStackIsReportedAndTheWorkDoesNotRun) {
  bool ran = false;
  auto result = run_on_thread("too-big", std::size_t{1} << 62, [&] { ran = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(ran);
  EXPECT_NE(result.error().message().find("(os error"), std::string::npos)
      << result.error().message();
}

}  // namespace
}  // namespace kemro::app
