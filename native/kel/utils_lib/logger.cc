// The logger chain: decide from the masks, format once on the caller's
// stack, hand the text to every logger that takes the level.
#include "kel_logger.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr int kMessageBufferSize = 4096;

// Walks the chain the way every caller must: stop at a null logger or at a
// logger without output, even when next is set. Returns the first logger for
// which fn returns true, or null.
template <typename Fn>
kel_logger *walk_takers(kel_logger *logger, int level, Fn &&fn) {
  for (; logger != nullptr && logger->output != nullptr; logger = logger->next) {
    if ((logger->level_mask & level) != 0 && fn(logger)) return logger;
  }
  return nullptr;
}

}  // namespace

extern "C" int log_level_should_log(const kel_logger *logger, int level) {
  auto *head = const_cast<kel_logger *>(logger);
  return walk_takers(head, level, [](kel_logger *) { return true; }) != nullptr ? 1 : 0;
}

extern "C" int kel_log(kel_logger *logger, int level, const char *format, ...) {
  if (logger == nullptr || logger->output == nullptr || format == nullptr) return 0;
  if (log_level_should_log(logger, level) == 0) return 0;

  char message[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  // vsnprintf never writes past the buffer: a longer message is cut.
  const int length = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (length < 0) return 0;

  walk_takers(logger, level, [&](kel_logger *taker) {
    taker->output(taker, level, message);
    return false;
  });
  return length < kMessageBufferSize ? length : kMessageBufferSize - 1;
}
