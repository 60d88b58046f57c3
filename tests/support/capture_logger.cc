/*
 * Collects messages handed to a C-style kel_logger callback into a mutex-guarded list of (level,
 * text) pairs for tests to inspect. The constructor fills an embedded logger record with the
 * static output callback and a back pointer to this object. Queries copy the list under the lock,
 * then filter the copy.
 */
#include "capture_logger.h"

#include <algorithm>
#include <ostream>

namespace nstest {

std::ostream &operator<<(std::ostream &os, const LogLine &line) {
  return os << "{" << line.level << ", \"" << line.text << "\"}";
}

CaptureLogger::CaptureLogger(int mask) {
  record_.logger.tag = 1;
  record_.logger.data = nullptr;
  record_.logger.level_mask = mask;
  record_.logger.next = nullptr;
  record_.logger.output = &CaptureLogger::output;
  record_.self = this;
}

void CaptureLogger::output(kel_logger *logger, int level, const char *message) {
  // The cast holds because logger is Record's first member, so the pointer handed out by get() is
  // also the Record's address.
  auto *self = reinterpret_cast<Record *>(logger)->self;
  std::lock_guard lock(self->mutex_);
  self->lines_.push_back({level, message});
}

std::vector<LogLine> CaptureLogger::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CaptureLogger::texts() const {
  std::vector<std::string> out;
  for (const auto &line : lines()) out.push_back(line.text);
  return out;
}

std::vector<LogLine> CaptureLogger::at(int mask) const {
  std::vector<LogLine> out;
  for (const auto &line : lines())
    if ((line.level & mask) != 0) out.push_back(line);
  return out;
}

bool CaptureLogger::contains(const std::string &text) const {
  // lines() returns a copy, so the search runs without holding the lock.
  const auto all = lines();
  return std::any_of(all.begin(), all.end(),
                     [&](const LogLine &line) { return line.text == text; });
}

void CaptureLogger::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace nstest
