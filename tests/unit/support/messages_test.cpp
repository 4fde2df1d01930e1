/*
 * Checks that write_block sends a block whole to each open channel and skips a log that is not
 * open. Also checks that fatal writes its block and stop text and then throws or exits with code
 * 1, even when asked for 0.
 */
#include "support/messages.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace velor;

TEST(Messages, BlocksGoWholeToEachChannel) {
  std::ostringstream out, err, log;
  set_std_streams(&out, &err);
  write_block({"", "  a", " "}, kErrAndLog);  // no log open: skipped
  EXPECT_EQ(err.str(), "\n  a\n \n");
  EXPECT_EQ(out.str(), "");
  set_log_stream(&log);
  write_block({"x"}, kLogAndOut);
  EXPECT_EQ(log.str(), "x\n");
  EXPECT_EQ(out.str(), "x\n");
  // Reset the streams so that later tests do not write into these destroyed ostringstreams.
  set_log_stream(nullptr);
  set_std_streams(nullptr, nullptr);
}

TEST(Messages, FatalNeverReportsSuccess) {
  std::ostringstream out, err;
  set_std_streams(&out, &err);
  set_fatal_throws(true);
  try {
    fatal({"bad"}, kOut, "stop", 0);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code(), 1);
  }
  EXPECT_EQ(out.str(), "bad\n");
  EXPECT_EQ(err.str(), "stop\n");
  set_fatal_throws(false);
  set_std_streams(nullptr, nullptr);
  EXPECT_EXIT(fatal({"boom"}, kOut, "", 0), testing::ExitedWithCode(1), "");
}
