/*
 * Tests the logger chain through kel_log and log_level_should_log, the standard-output default
 * logger, and log_update_common_logger_level. The chains are built from CaptureLogger records
 * linked by hand through next, and each test checks which records took a message and what kel_log
 * returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_logger.h"
#include "kel_logger.h"
#include "logger_internal.h"

namespace {

using nstest::CaptureLogger;
using nstest::LogLine;

// The silent logger has no output, so the walk ends there even though next leads on to tail. Error
// is taken only by tail, so should_log gives 0 and kel_log formats nothing.
TEST(LoggerChain, StopsAtALoggerWithoutOutputEvenWhenNextIsSet) {
  CaptureLogger head(KEL_LOG_INFORM);
  CaptureLogger tail;
  kel_logger silent = {1, nullptr, KEL_LOG_ALL, tail.get(), nullptr};
  head.get()->next = &silent;

  EXPECT_EQ(log_level_should_log(head.get(), KEL_LOG_ERROR), 0);
  EXPECT_EQ(kel_log(head.get(), KEL_LOG_ERROR, "lost\n"), 0);
  EXPECT_EQ(kel_log(head.get(), KEL_LOG_INFORM, "kept\n"), 5);
  EXPECT_EQ(kel_log(&silent, KEL_LOG_ERROR, "lost\n"), 0);
  EXPECT_EQ(head.lines(), (std::vector<LogLine>{{2, "kept\n"}}));
  EXPECT_TRUE(tail.lines().empty());
}

// Level 9 shares bit 8 with errors and bit 1 with traces, so each gets one copy; 7 is strlen("both
// 9\n").
TEST(LoggerChain, EveryLoggerThatSharesABitGetsTheMessageOnce) {
  CaptureLogger errors(KEL_LOG_ERROR);
  CaptureLogger traces(KEL_LOG_TRACE);
  CaptureLogger warnings(KEL_LOG_WARNING);
  errors.get()->next = traces.get();
  traces.get()->next = warnings.get();

  EXPECT_EQ(kel_log(errors.get(), 9, "both %d\n", 9), 7);
  EXPECT_EQ(kel_log(errors.get(), KEL_LOG_TRACE, "trace\n"), 6);
  EXPECT_EQ(errors.lines(), (std::vector<LogLine>{{9, "both 9\n"}}));
  EXPECT_EQ(traces.lines(), (std::vector<LogLine>{{9, "both 9\n"}, {1, "trace\n"}}));
  EXPECT_TRUE(warnings.lines().empty());
  // should_log walks past the first loggers to warnings, which takes Warning.
  EXPECT_EQ(log_level_should_log(errors.get(), KEL_LOG_WARNING), 1);
  EXPECT_EQ(log_level_should_log(errors.get(), KEL_LOG_INFORM), 0);
}

TEST(LoggerChain, NullLoggerOrFormatLogsNothing) {
  CaptureLogger log;
  EXPECT_EQ(kel_log(nullptr, KEL_LOG_ERROR, "x"), 0);
  EXPECT_EQ(log_level_should_log(nullptr, KEL_LOG_ERROR), 0);
  EXPECT_EQ(kel_log(log.get(), KEL_LOG_ERROR, nullptr), 0);
  EXPECT_TRUE(log.lines().empty());
}

// The message buffer holds 4096 bytes, so 4095 characters fit. The 10000-character text is cut to
// 4095, and the return is capped at 4095 too.
TEST(LoggerChain, LongMessagesAreCutToTheBuffer) {
  CaptureLogger log;
  const std::string fits(4095, 'a');
  EXPECT_EQ(kel_log(log.get(), KEL_LOG_ERROR, "%s", fits.c_str()), 4095);
  const std::string longer(10000, 'b');
  EXPECT_EQ(kel_log(log.get(), KEL_LOG_ERROR, "%s", longer.c_str()), 4095);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{fits, std::string(4095, 'b')}));
}

TEST(DefaultLogger, WritesBareMessagesToStandardOutput) {
  kel_logger *logger = log_get_default_logger();
  ASSERT_EQ(logger, &the_default_logger);
  EXPECT_EQ(logger->tag, 1);
  EXPECT_EQ(logger->data, nullptr);
  EXPECT_EQ(logger->level_mask, KEL_LOG_ALL);
  EXPECT_EQ(logger->next, nullptr);
  EXPECT_EQ(logger->output, &qz_stdout_logger);

  kel_logger errors_only = {1, nullptr, KEL_LOG_ERROR, nullptr, qz_stdout_logger};
  testing::internal::CaptureStdout();
  // The default logger's mask takes level 9, and standard output gets the bare message with no
  // time or level prefix.
  kel_log(logger, 9, "value %d\n", 42);
  kel_log(logger, KEL_LOG_INFORM, "no newline");
  // qz_stdout_logger checks its own mask, so Trace on an Error-only logger writes nothing.
  qz_stdout_logger(&errors_only, KEL_LOG_TRACE, "not taken\n");
  qz_stdout_logger(nullptr, KEL_LOG_ERROR, "no logger\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42\nno newline");
}

// The update reads the first int of the logger's data and applies the mask only when it is
// nonzero.
TEST(LevelUpdate, OnlyALoggerWhoseDataSaysItIsSetUp) {
  CaptureLogger plain(KEL_LOG_ERROR);
  log_update_common_logger_level(plain.get(), KEL_LOG_ALL);
  EXPECT_EQ(plain.get()->level_mask, KEL_LOG_ERROR);

  int state = 0;
  kel_logger with_data = {1, &state, KEL_LOG_ERROR, nullptr, qz_stdout_logger};
  log_update_common_logger_level(&with_data, KEL_LOG_TRACE);
  EXPECT_EQ(with_data.level_mask, KEL_LOG_ERROR);
  state = 1;
  log_update_common_logger_level(&with_data, KEL_LOG_TRACE);
  EXPECT_EQ(with_data.level_mask, KEL_LOG_TRACE);

  // The common logger before any initialiser ran.
  log_update_common_logger_level(&the_common_logger, KEL_LOG_TRACE);
  EXPECT_EQ(the_common_logger.level_mask, KEL_LOG_ALL);
  log_update_common_logger_level(nullptr, KEL_LOG_TRACE);
}

}  // namespace
