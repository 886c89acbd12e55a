/*
 * Checks the text of a fatal report, that a thread's name stays its own, and that fatal() ends the
 * process with status 101 after writing that report.
 */
#include "base/fatal.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

TEST(FatalReport, NamesThreadLocationAndMessage) {
  // Captured once, so the expected line number follows this statement when the test moves.
  auto here = std::source_location::current();
  std::string report = fatal_report("main", here, "Failed to setup app: boom");
  EXPECT_EQ(report, "velmora: thread 'main' failed at tests/unit/fatal_test.cpp:" +
                        std::to_string(here.line()) + ": Failed to setup app: boom");
}

TEST(FatalReport, ThreadNamesArePerThread) {
  EXPECT_EQ(thread_name(), "main");
  std::string seen;
  std::thread([&] {
    set_thread_name("generated context creation");
    seen = thread_name();
  }).join();
  EXPECT_EQ(seen, "generated context creation");
  EXPECT_EQ(thread_name(), "main");
}

TEST(FatalDeath, EndsWithStatus101AndOneReport) {
  // The statement runs in a child process, and the anchors at both ends of the pattern make
  // additional stderr output fail the match.
  EXPECT_EXIT(fatal("unable to go on"), ::testing::ExitedWithCode(101),
              "^velmora: thread 'main' failed at tests/unit/fatal_test.cpp:[0-9]+: unable to go "
              "on\n$");
}

}  // namespace
}  // namespace velmora
