// A logger record whose output writes every message it takes to a stream,
// one line each, led by the level name: "Error - Missing required property
// [kel.adminqueue]". A message that carries several levels (9 is Error and
// Trace) is named after its most severe one.
#ifndef BOOTCHECK_STREAM_LOGGER_H
#define BOOTCHECK_STREAM_LOGGER_H

#include <cstdio>

#include "kel_logger.h"

namespace bootcheck {

class StreamLogger {
 public:
  StreamLogger(std::FILE *out, int mask);
  StreamLogger(const StreamLogger &) = delete;
  StreamLogger &operator=(const StreamLogger &) = delete;

  kel_logger *get() { return &record_.logger; }

 private:
  // The system's own loggers without state leave data null; the stream rides
  // behind the record instead.
  struct Record {
    kel_logger logger;
    std::FILE *out;
  };
  static void output(kel_logger *logger, int level, const char *message);

  Record record_;
};

// "Error", "Warning", "Inform", "Trace" for the most severe bit of level, or
// "" when it has none of them.
const char *level_name(int level);

}  // namespace bootcheck

#endif  // BOOTCHECK_STREAM_LOGGER_H
