// Setting up and closing the common logger. These run at start-up and
// shutdown; threads that log meanwhile see the mask, the chain and the file
// change atomically.
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "config.h"
#include "kel_logger.h"
#include "logger_internal.h"
#include "results.h"

namespace {

// Longer than any sound chain; bounds the walk over a chain that already loops.
constexpr int kMaxChainWalk = 1024;

bool reaches(const kel_logger *from, const kel_logger *target) {
  for (int step = 0; from != nullptr && step < kMaxChainWalk; ++step) {
    if (from == target) return true;
    from = kel::log::load_next(from);
  }
  return from != nullptr;  // a walk that does not end counts as a loop
}

// Hangs next behind holder unless that would close a loop through the
// common logger (for instance the same logger linked a second time).
void link_behind(kel_logger *holder, kel_logger *next) {
  if (reaches(next, holder) || reaches(next, &the_common_logger)) return;
  kel::log::store_next(holder, next);
}

// An initialised common logger only takes a further logger: behind the one
// already following it, replacing what came after that one.
void link_further(kel_logger *next) {
  if (next == nullptr) return;
  kel_logger *first = kel::log::load_next(&the_common_logger);
  link_behind(first != nullptr ? first : &the_common_logger, next);
}

// base, "." + suffix, the time: false when it does not fit the name buffer.
bool build_trace_name(std::array<char, kel::log::kFileNameSize> &out, const char *base,
                      const char *suffix) {
  const std::string_view head = base != nullptr ? base : "";
  const std::string_view tail = suffix != nullptr ? suffix : "";
  const std::size_t length = head.size() + (suffix != nullptr ? 1 + tail.size() : 0);
  if (length >= out.size()) return false;
  std::size_t at = 0;
  std::memcpy(out.data(), head.data(), head.size());
  at += head.size();
  if (suffix != nullptr) {
    out[at++] = '.';
    std::memcpy(out.data() + at, tail.data(), tail.size());
    at += tail.size();
  }
  out[at] = '\0';
  return kel::log::append_time(out.data(), out.size());
}

}  // namespace

using kel::Status;
using kel::to_c;

extern "C" int log_init_common_file_logger(const char *base, const char *name, int mask,
                                           kel_logger *next, kel_logger **out) {
  if (out != nullptr) *out = nullptr;
  if (kel::log::load_initialised(log_common_data) != 0) {
    link_further(next);
    if (out != nullptr) *out = &the_common_logger;
    return to_c(Status::kOk);
  }

  kel::log::store_mask(&the_common_logger, mask);
  if (mask > 0) {
    std::array<char, kel::log::kFileNameSize> path{};
    if (!build_trace_name(path, base, name)) return to_c(Status::kFailed);
    std::FILE *file = std::fopen(path.data(), "w");
    if (file == nullptr) return to_c(Status::kFailed);
    std::lock_guard lock(kel::log::file_mutex);
    log_common_data.file = file;
  }
  kel::log::store_next(&the_common_logger, nullptr);
  link_behind(&the_common_logger, next);
  if (out != nullptr) *out = &the_common_logger;
  kel::log::store_initialised(log_common_data, 1);
  return to_c(Status::kOk);
}

extern "C" int log_init_common_logger(const props_t *properties, const char *name,
                                      kel_logger *next, kel_logger **out) {
  if (out != nullptr) *out = nullptr;
  if (kel::log::load_initialised(log_common_data) != 0)
    return log_init_common_file_logger(nullptr, name, 0, next, out);

  // The configured path leaves room for "." + name and the time suffix.
  constexpr std::size_t kPathRoom = 982;
  const std::size_t name_length = name != nullptr ? std::strlen(name) : 0;
  if (name_length >= kPathRoom) return to_c(Status::kFailed);
  std::array<char, kel::log::kFileNameSize> base{};
  auto capacity = static_cast<unsigned>(kPathRoom - name_length);
  if (cfg_get_trace_log_file(properties, base.data(), &capacity, nullptr) != to_c(Status::kOk))
    return to_c(Status::kFailed);
  int mask = 0;
  if (cfg_get_native_log_level(properties, &mask, nullptr) != to_c(Status::kOk))
    return to_c(Status::kFailed);
  return log_init_common_file_logger(base.data(), name, mask, next, out);
}

extern "C" void log_close_common_logger(kel_logger **logger) {
  {
    std::lock_guard lock(kel::log::file_mutex);
    if (log_common_data.file != nullptr) std::fclose(log_common_data.file);
    log_common_data.file = nullptr;
  }
  kel::log::store_initialised(log_common_data, 0);
  if (logger != nullptr) *logger = nullptr;
}
