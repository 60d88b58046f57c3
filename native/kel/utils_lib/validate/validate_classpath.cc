// Reports every entry of a classpath that does not exist. Kept apart from
// the Java runtime checks because the classpath construction calls it and
// those checks call the construction.
#include <sys/stat.h>

#include <new>
#include <string>
#include <string_view>

#include "classpath_internal.h"
#include "kel_logger.h"
#include "validate.h"

namespace {

void report_entries(kel_logger *logger, std::string_view classpath) {
  kel::for_each_classpath_entry(classpath, [&](const std::string &entry) {
    struct stat status {};
    if (stat(entry.c_str(), &status) != 0)
      kel_log(logger, KEL_LOG_WARNING, "Detected bad classpath entry: %s", entry.c_str());
    else
      kel_log(logger, KEL_LOG_TRACE, "Successfully detected classpath entry: %s", entry.c_str());
  });
}

}  // namespace

extern "C" int validate_classpath(kel_logger *logger, const char *classpath) {
  kel_log(logger, KEL_LOG_TRACE, "Enterred validate_classpath");
  // Without a text there is nothing to copy: the same answer as a failed copy.
  if (classpath == nullptr) return 0;
  try {
    report_entries(logger, classpath);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  kel_log(logger, KEL_LOG_TRACE, "Exitting validate_classpath");
  return 1;
}
