#include "run_limit.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace kemro::bench {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void hang() {
  for (;;) ::pause();
}

struct Case {
  const char* name;
  void (*runs)();
  int status;
  const char* report;  // what stderr must match
};

// Each case runs in a child process, which the watcher ends or which exits
// by itself with status 0. The second case waits out the finished run's
// limit twice over: that time passing without a report is what it checks.
TEST(RunLimitTest, OnlyARunThatOutlastsItsLimitIsReportedAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case cases[] = {
      {"a hanging run after a finished one",
       [] {
         watched("finished run", 1s, [] { return 0; });
         watched("hanging run", 2s, [] { hang(); });
       },
       2, "^hanging run: did not finish within 2 s\n$"},
      {"a finished run, then more than its limit without a run",
       [] {
         watched("finished run", 1s, [] { return 0; });
         std::this_thread::sleep_for(2s);
         std::exit(0);
       },
       0, "^$"},
  };
  for (const Case& test : cases) {
    EXPECT_EXIT(test.runs(), testing::ExitedWithCode(test.status), test.report) << test.name;
  }
}

}  // namespace
}  // namespace kemro::bench
