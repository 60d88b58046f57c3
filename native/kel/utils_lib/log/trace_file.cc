// The common logger's output: time-stamped lines in the trace file, and the
// time texts its file names and lines carry.
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kel_logger.h"
#include "logger_internal.h"

namespace {

// The lowest level bit that both the message and the logger take names the
// line; no shared bit among the four levels gives an empty name.
const char *line_level_name(int taken) {
  const char *name = "";
  for (const auto &level : kel::log::kLevels) {
    if ((taken & level.bit) != 0) name = level.line_name;
  }
  return name;
}

}  // namespace

extern "C" void qz_file_logger(kel_logger *logger, int level, const char *message) {
  if (logger == nullptr || logger->data == nullptr || message == nullptr) return;
  const int taken = level & kel::log::load_mask(logger);
  if (taken == 0) return;
  auto *data = static_cast<kel::log::CommonData *>(logger->data);

  char time[kel::log::kTimeSize];
  gettime(time);
  const auto pid = static_cast<std::uint32_t>(getpid());
  const auto thread = static_cast<std::uint32_t>(pthread_self());
  std::lock_guard lock(kel::log::file_mutex);
  if (data->file == nullptr) return;
  std::fprintf(data->file, "%s - %08x %08x - %s - %s", time, pid, thread,
               line_level_name(taken), message);
  std::fflush(data->file);
}

extern "C" char *gettime(char *buffer) {
  if (buffer == nullptr) return nullptr;
  const std::time_t now = std::time(nullptr);
  if (ctime_r(&now, buffer) == nullptr) {
    buffer[0] = '\0';
    return buffer;
  }
  const std::size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = '\0';
  return buffer;
}

extern "C" void char_exchng(char *text, char from, char to) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text == from) *text = to;
  }
}

namespace kel::log {

bool append_time(char *name, std::size_t capacity) {
  const std::size_t length = strnlen(name, capacity);
  char time[kTimeSize];
  gettime(time);
  const std::size_t time_length = std::strlen(time);
  if (length + 1 + time_length >= capacity) return false;
  name[length] = '.';
  std::memcpy(name + length + 1, time, time_length + 1);
  char_exchng(name, ' ', '-');
  // The first three characters keep a drive prefix such as "C:".
  char_exchng(name + 3, ':', '.');
  return true;
}

}  // namespace kel::log

extern "C" void add_time_to_buffer(char *name) {
  if (name != nullptr) kel::log::append_time(name, kel::log::kFileNameSize);
}
