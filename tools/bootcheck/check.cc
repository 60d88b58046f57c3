/*
 * Runs bootcheck's checks through the library's own calls. check_bootstrap loads the file into the
 * caller's table handle, reports what the reader did, and then validates. check_queue runs every
 * Java runtime check of one queue on a loaded table. Only when all of them pass does it build the
 * classpath again and print it.
 */
#include "check.h"

#include <array>
#include <cstdlib>

#include "classpath.h"
#include "config.h"
#include "reader_report.h"
#include "validate.h"

namespace bootcheck {

bool check_bootstrap(const char *path, kel_logger *logger, Table &table, int &reader_warnings) {
  // Zeroed first, so a file that fails to load leaves 0: report_reading is then never reached.
  reader_warnings = 0;
  table.reset(load_properties(path, logger));
  if (!table) {
    kel_log(logger, KEL_LOG_ERROR, "Failed to load bootstrap properties file: %s\n", path);
    return false;
  }
  // The reader's warnings are counted here but never change the result; the caller decides what
  // they mean.
  reader_warnings = report_reading(path, logger);
  // A result of 0 from validate_bootstrap is taken as refusal.
  if (validate_bootstrap(table.get(), logger) == 0) {
    kel_log(logger, KEL_LOG_ERROR, "Failed to validate bootstrap properties file: %s\n", path);
    return false;
  }
  return true;
}

namespace {

using QueueCheck = int (*)(const props_t *, const char *, kel_logger *);

// Every check runs, whatever the others found, so that each fault is shown.
constexpr std::array<QueueCheck, 6> kQueueChecks{
    validate_java_path, validate_java_lib_path, validate_java_exe,
    validate_java_lib,  validate_stub_lib,      validate_java_cp_generation,
};

// Lets unique_ptr release the classpath text with std::free.
struct FreeDeleter {
  void operator()(char *text) const { std::free(text); }
};

}  // namespace

bool check_queue(props_t *table, const char *queue, kel_logger *logger, std::FILE *out) {
  bool passed = true;
  for (QueueCheck check : kQueueChecks) {
    // A nonzero result fails the queue, but the loop goes on so that every check still logs.
    if (check(table, queue, logger) != 0) passed = false;
  }
  if (!passed) return false;

  // The classpath check above has logged its construction; build it again
  // silently to print it.
  const char *root = nullptr;
  const char *configured = nullptr;
  int use_system = 0;
  // Return values are ignored; where a getter leaves its output untouched, the null or 0 set above
  // is passed on.
  cfg_get_server_root_raw(table, queue, &root, nullptr);
  cfg_get_java_cp_raw(table, queue, &configured, nullptr);
  cfg_get_use_sys_cp(table, queue, &use_system, nullptr);
  const std::unique_ptr<char, FreeDeleter> classpath(
      construct_classpath(nullptr, root, use_system, configured));
  // A null classpath counts as a failed queue even though every check passed.
  if (!classpath) return false;
  std::fprintf(out, "%s\n", classpath.get());
  return true;
}

}  // namespace bootcheck
