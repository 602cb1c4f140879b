/*
 * Checks that an Error built from an errno value keeps the call name, the code and the system's
 * description with "(os error N)" appended, and that context text goes in front, joined by ": ".
 * Also checks that fatal_stop writes exactly one line and exits with status 1, naming the thread
 * when it runs off the main thread.
 */
#include "base/fatal.h"
#include "base/error.h"

#include <pthread.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace kemro {
namespace {

TEST(ErrorTest, SystemErrorCarriesDescriptionAndCode) {
  Error error = Error::from_errno("posix_spawn", ENOENT);
  EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(error.call(), "posix_spawn");
  EXPECT_EQ(error.code(), ENOENT);
}

TEST(ErrorTest, ContextPrefixesTheMessage) {
  EXPECT_EQ(Error::from_errno("bind", EADDRINUSE).with_context("bind ephemeral"),
            "bind ephemeral: Address already in use (os error 98)");
  EXPECT_EQ(Error("plain").with_context("url"), "url: plain");
}

TEST(FatalStopDeathTest, WritesTextAndEndsTheProcess) {
  EXPECT_EXIT(fatal_stop("error while building Kemro: boom"), testing::ExitedWithCode(1),
              "^error while building Kemro: boom\n$");
}

}  // namespace
}  // namespace kemro

namespace kemro {
namespace {

TEST(FatalStopDeathTest, AStopOnAnotherThreadNamesTheThread) {
  EXPECT_EXIT(
      {
        std::thread worker([] {
          // The name is 15 characters, the most pthread_setname_np accepts. It fits whole in the
          // 16-byte buffer fatal_stop reads it back into.
          pthread_setname_np(pthread_self(), "gen-app-context");
          fatal_stop("boom");
        });
        worker.join();
      },
      testing::ExitedWithCode(1), "^thread 'gen-app-context': boom\n$");
}

}  // namespace
}  // namespace kemro
