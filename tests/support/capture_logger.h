// A logger for tests: collects every (level, text) it is given.
#ifndef NS_TEST_CAPTURE_LOGGER_H
#define NS_TEST_CAPTURE_LOGGER_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kel_logger.h"

namespace nstest {

struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine &) const = default;
};

std::ostream &operator<<(std::ostream &os, const LogLine &line);

// Usage:
//   CaptureLogger log;              // takes every level (mask 15)
//   some_call(..., log.get());
//   EXPECT_EQ(log.lines(), (std::vector<LogLine>{{9, "Error : ...\n"}}));
class CaptureLogger {
 public:
  explicit CaptureLogger(int mask = KEL_LOG_ALL);
  CaptureLogger(const CaptureLogger &) = delete;
  CaptureLogger &operator=(const CaptureLogger &) = delete;

  kel_logger *get() { return &record_.logger; }
  std::vector<LogLine> lines() const;
  // Only the texts, in order.
  std::vector<std::string> texts() const;
  // The lines whose level has any bit of mask.
  std::vector<LogLine> at(int mask) const;
  bool contains(const std::string &text) const;
  void clear();

 private:
  static void output(kel_logger *logger, int level, const char *message);

  // The record leaves data null, as the system's own loggers without state do.
  struct Record {
    kel_logger logger;
    CaptureLogger *self;
  };
  Record record_{};
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace nstest

#endif  // NS_TEST_CAPTURE_LOGGER_H
