// The adapter logger's output: one line in the web server's error log per
// message, with a degree and tag chosen from the message's level.
#include <cstring>

#include "host_dispatch.h"
#include "kel_logger.h"
#include "ns_plugin_internal.h"

namespace {

struct LevelRow {
  int bit;
  int degree;
  const char *tag;
};

// The first row whose bit the level carries decides; a level with none of
// these bits is written as trace.
constexpr LevelRow kRows[] = {
    {KEL_LOG_ERROR, LOG_FAILURE, "[plx error]"},
    {KEL_LOG_WARNING, LOG_WARN, "[plx warning]"},
    {KEL_LOG_INFORM, LOG_INFORM, "[plx inform]"},
    {KEL_LOG_TRACE, LOG_INFORM, "[plx trace]"},
};
constexpr LevelRow kNoLevel{0, LOG_INFORM, "[plx trace]"};

const LevelRow &row_for(int level) {
  for (const LevelRow &row : kRows)
    if ((level & row.bit) != 0) return row;
  return kNoLevel;
}

}  // namespace

extern "C" void ns_log_error(int degree, const char *tag, const char *message) {
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (host == nullptr || message == nullptr) return;
  // The message is an argument, never the format: a "%" in it stays as is.
  // Servers end each error-log line themselves; the newline that ends most
  // of our messages would leave an empty line after each one.
  size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] == '\n') --length;
  host->f_log_error(degree, tag, nullptr, nullptr, "%.*s", static_cast<int>(length), message);
}

extern "C" void ns_logger_cb(kel_logger *logger, int level, const char *message) {
  if (logger == nullptr || message == nullptr) return;
  const LevelRow &row = row_for(level & logger->level_mask);
  ns_log_error(row.degree, row.tag, message);
}
