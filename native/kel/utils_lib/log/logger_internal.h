// The logger's process-wide records and the helpers its files share.
//
// Threads may log while start-up or shutdown changes the common logger, so
// the fields that change after start (level_mask, next) are read and written
// through atomic references; the records themselves keep their plain C
// layout. The trace file is opened, written and closed under file_mutex.
#ifndef KEL_LOGGER_INTERNAL_H
#define KEL_LOGGER_INTERNAL_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "kel_logger.h"

namespace kel::log {

// State of the common logger's output, reached through the logger's data.
// Engines read this record: it keeps exactly the fields initialised, then
// file. Its lock lives beside it (file_mutex), never inside.
struct CommonData {
  int initialised;   // 0 or 1; read and written through atomic references
  std::FILE *file;   // the open trace file, or null; changed under file_mutex
};
static_assert(std::is_standard_layout_v<CommonData>);
static_assert(offsetof(CommonData, initialised) == 0);
static_assert(offsetof(CommonData, file) == alignof(std::FILE *));
static_assert(sizeof(CommonData) == 2 * sizeof(std::FILE *));

inline int load_initialised(const CommonData &data) {
  return std::atomic_ref<int>(const_cast<int &>(data.initialised)).load();
}
inline void store_initialised(CommonData &data, int value) {
  std::atomic_ref<int>(data.initialised).store(value);
}

// Guards the file of every data record the file logger writes through:
// opening, each line and closing.
extern std::mutex file_mutex;

inline constexpr std::size_t kMessageSize = 4096;
inline constexpr std::size_t kFileNameSize = 1024;
inline constexpr std::size_t kTimeSize = 32;

struct Level {
  int bit;
  std::string_view config_name;  // in level texts such as "ERROR|INFORM"
  const char *line_name;         // in trace-file lines
};

// In the order the file logger tests them: the last match names the line.
inline constexpr std::array<Level, 4> kLevels{{{KEL_LOG_ERROR, "ERROR", "Error"},
                                               {KEL_LOG_WARNING, "WARNING", "Warning"},
                                               {KEL_LOG_INFORM, "INFORM", "Inform"},
                                               {KEL_LOG_TRACE, "TRACE", "Trace"}}};

inline int load_mask(const kel_logger *logger) {
  return std::atomic_ref<int>(const_cast<kel_logger *>(logger)->level_mask)
      .load(std::memory_order_relaxed);
}
inline void store_mask(kel_logger *logger, int mask) {
  std::atomic_ref<int>(logger->level_mask).store(mask, std::memory_order_relaxed);
}
// Acquire/release: a logger linked in is seen fully built.
inline kel_logger *load_next(const kel_logger *logger) {
  return std::atomic_ref<kel_logger *>(const_cast<kel_logger *>(logger)->next)
      .load(std::memory_order_acquire);
}
inline void store_next(kel_logger *logger, kel_logger *next) {
  std::atomic_ref<kel_logger *>(logger->next).store(next, std::memory_order_release);
}

// Appends "." and the time to the name held in a buffer of capacity bytes,
// then turns blanks into '-' and ':' after the third character into '.'.
// False, and the name untouched, when the result would not fit.
bool append_time(char *name, std::size_t capacity);

}  // namespace kel::log

// The common logger (trace file, level from the configuration) and the
// default logger (standard output). The adapter's own record, the_logger,
// belongs to the adapter.
extern kel::log::CommonData log_common_data;
extern kel_logger the_common_logger;
extern kel_logger the_default_logger;

#endif  // KEL_LOGGER_INTERNAL_H
