/*
 * Checks ns_logger_cb and ns_log_error against the host's captured error log, where each record is
 * a degree, a tag and a message. The tests cover how the level and the logger's mask pick degree
 * and tag, how message text passes through, and the null guards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kel_logger.h"
#include "ns_plugin_internal.h"
#include "nsapi_harness.h"

namespace {

using nsapi_host::LogRecord;

TEST(AdapterLogger, DegreeAndTagFromTheLevelsTheLoggerTakes) {
  struct Row {
    int level;
    int mask;
    LogRecord expected;
  };
  // The level is first ANDed with the logger's mask; among the bits left, error wins over warning
  // over inform over trace, and a level with none left, like 16, is written as trace. In the third
  // row the mask keeps only trace, so an error-and-trace message comes out as trace.
  const Row rows[] = {
      {KEL_LOG_ERROR, 15, {LOG_FAILURE, "[plx error]", "m"}},
      {KEL_LOG_ERROR | KEL_LOG_TRACE, 15, {LOG_FAILURE, "[plx error]", "m"}},
      {KEL_LOG_ERROR | KEL_LOG_TRACE, KEL_LOG_TRACE, {LOG_INFORM, "[plx trace]", "m"}},
      {KEL_LOG_WARNING, 12, {LOG_WARN, "[plx warning]", "m"}},
      {KEL_LOG_WARNING | KEL_LOG_INFORM, 15, {LOG_WARN, "[plx warning]", "m"}},
      {KEL_LOG_INFORM, 15, {LOG_INFORM, "[plx inform]", "m"}},
      {KEL_LOG_TRACE, 15, {LOG_INFORM, "[plx trace]", "m"}},
      {KEL_LOG_TRACE, 12, {LOG_INFORM, "[plx trace]", "m"}},
      {16, 31, {LOG_INFORM, "[plx trace]", "m"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "level " << row.level << " mask " << row.mask);
    // A fresh capture per row, so each row expects exactly one record.
    nsapi_host::LogCapture capture;
    kel_logger logger{1, nullptr, row.mask, nullptr, ns_logger_cb};
    ns_logger_cb(&logger, row.level, "m");
    EXPECT_EQ(capture.records(), (std::vector<LogRecord>{row.expected}));
  }
}

TEST(AdapterLogger, MessagesArePrintedUnchangedButForTheirLastNewline) {
  nsapi_host::LogCapture capture;
  kel_logger logger{1, nullptr, 12, nullptr, ns_logger_cb};
  // Through kel_log, the "%" signs in the argument come out literally; only the format's final
  // newline is removed.
  EXPECT_GT(kel_log(&logger, KEL_LOG_ERROR, "%s\n", "100% of %s and %n"), 0);
  ns_log_error(LOG_INFORM, "[plx trace]", "50%d");
  // Only one trailing newline goes: "two\n\n" keeps one, inner newlines stay, and a lone "\n"
  // becomes an empty message.
  ns_log_error(LOG_INFORM, "[plx trace]", "two\n\n");
  ns_log_error(LOG_INFORM, "[plx trace]", "inner\nline");
  ns_log_error(LOG_INFORM, "[plx trace]", "\n");
  EXPECT_EQ(capture.records(),
            (std::vector<LogRecord>{{LOG_FAILURE, "[plx error]", "100% of %s and %n"},
                                    {LOG_INFORM, "[plx trace]", "50%d"},
                                    {LOG_INFORM, "[plx trace]", "two\n"},
                                    {LOG_INFORM, "[plx trace]", "inner\nline"},
                                    {LOG_INFORM, "[plx trace]", ""}}));
}

// A null logger or a null message writes nothing.
TEST(AdapterLogger, NothingWithoutLoggerOrMessage) {
  nsapi_host::LogCapture capture;
  kel_logger logger{1, nullptr, 15, nullptr, ns_logger_cb};
  ns_logger_cb(nullptr, KEL_LOG_ERROR, "m");
  ns_logger_cb(&logger, KEL_LOG_ERROR, nullptr);
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
