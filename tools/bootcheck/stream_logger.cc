#include "stream_logger.h"

#include <array>
#include <cstring>
#include <utility>

namespace bootcheck {

namespace {

constexpr std::array<std::pair<int, const char *>, 4> kLevelNames{{
    {KEL_LOG_ERROR, "Error"},
    {KEL_LOG_WARNING, "Warning"},
    {KEL_LOG_INFORM, "Inform"},
    {KEL_LOG_TRACE, "Trace"},
}};

}  // namespace

const char *level_name(int level) {
  for (const auto &[bit, name] : kLevelNames) {
    if ((level & bit) != 0) return name;
  }
  return "";
}

StreamLogger::StreamLogger(std::FILE *out, int mask)
    : record_{{1, nullptr, mask, nullptr, &StreamLogger::output}, out} {}

void StreamLogger::output(kel_logger *logger, int level, const char *message) {
  if (logger == nullptr || message == nullptr) return;
  // logger is the first member of a Record built by the constructor.
  const auto *record = reinterpret_cast<const Record *>(logger);
  const std::size_t length = std::strlen(message);
  const bool ends_line = length > 0 && message[length - 1] == '\n';
  // One call per line keeps lines whole when several threads log.
  std::fprintf(record->out, "%s - %s%s", level_name(level & logger->level_mask), message,
               ends_line ? "" : "\n");
  std::fflush(record->out);
}

}  // namespace bootcheck
