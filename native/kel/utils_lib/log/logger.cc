// The logger chain: decide from the masks, format once on the caller's
// stack, hand the text to every logger that takes the level. Also the
// process-wide records and the standard-output logger.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "kel_logger.h"
#include "logger_internal.h"

kel::log::CommonData log_common_data{0, nullptr};
std::mutex kel::log::file_mutex;
kel_logger the_common_logger = {1, &log_common_data, KEL_LOG_ALL, nullptr, qz_file_logger};
kel_logger the_default_logger = {1, nullptr, KEL_LOG_ALL, nullptr, qz_stdout_logger};

namespace {

// Walks the chain the way every caller must: stop at a null logger or at a
// logger without output, even when next is set. Returns the first logger for
// which fn returns true, or null.
template <typename Fn>
kel_logger *walk_takers(kel_logger *logger, int level, Fn &&fn) {
  for (; logger != nullptr && logger->output != nullptr; logger = kel::log::load_next(logger)) {
    if ((kel::log::load_mask(logger) & level) != 0 && fn(logger)) return logger;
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
  // The chain walk itself, not the exported check: a masked-off line costs
  // no call beyond this one.
  if (walk_takers(logger, level, [](kel_logger *) { return true; }) == nullptr) return 0;

  char message[kel::log::kMessageSize];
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
  constexpr int kMaxLength = static_cast<int>(kel::log::kMessageSize) - 1;
  return length < kMaxLength ? length : kMaxLength;
}

extern "C" void qz_stdout_logger(kel_logger *logger, int level, const char *message) {
  if (logger == nullptr || message == nullptr || (kel::log::load_mask(logger) & level) == 0)
    return;
  std::fputs(message, stdout);
  std::fflush(stdout);
}

extern "C" kel_logger *log_get_default_logger(void) { return &the_default_logger; }

extern "C" void log_update_common_logger_level(kel_logger *logger, int mask) {
  if (logger == nullptr || logger->data == nullptr) return;
  // The first field of an output's data says whether it is set up.
  const int initialised = logger->data == &log_common_data
                              ? kel::log::load_initialised(log_common_data)
                              : *static_cast<const int *>(logger->data);
  if (initialised != 0) kel::log::store_mask(logger, mask);
}
