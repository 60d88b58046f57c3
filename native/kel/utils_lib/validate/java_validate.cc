// Checks of one queue's Java runtime settings: directories, executables,
// JVM and stub libraries, and whether a classpath can be built from them.
// Nothing is kept between calls; the table is only read.
#include <cstdlib>
#include <memory>

#include "classpath.h"
#include "config.h"
#include "config_internal.h"
#include "config_table.h"
#include "kel_logger.h"
#include "property.h"
#include "results.h"
#include "validate.h"
#include "validate_internal.h"

namespace {

using kel::Check;
using kel::to_c;

// These levels rank how kJavaExe and kJavaLib report missing and unreadable files.
constexpr int kError = KEL_LOG_ERROR;
constexpr int kWarning = KEL_LOG_WARNING;
constexpr int kErrorTrace = KEL_LOG_ERROR | KEL_LOG_TRACE;

// Size of the buffers the accessors build paths into.
constexpr unsigned kPathSize = 1025;

// True only when the path exists, is not a directory and has the owner read bit set.
bool is_readable_file(const char *path) { return is_file(path) == 1 && is_file_read(path) == 1; }

// How one file's failures are reported: what could not be obtained and at
// which levels.
struct FileRule {
  // Names the file in the can-not-get message.
  const char *what;
  // The level used when the accessor fails.
  int missing_level;
  // The level used when the obtained path is not a readable file.
  int unreadable_level;
};

// A file obtained by an accessor (result `got`) must be a readable file.
Check check_file(const char *function, const FileRule &rule, int got, const char *path,
                 kel_logger *logger) {
  // Any nonzero accessor result means no path was obtained; the buffer is then not examined.
  if (got != 0) {
    kel_log(logger, rule.missing_level, "%s : Can not get the %s\n", function, rule.what);
    return Check::kInvalid;
  }
  if (!is_readable_file(path)) {
    kel_log(logger, rule.unreadable_level, "%s : [%s] not a file or not readable\n", function,
            path);
    return Check::kInvalid;
  }
  return Check::kValid;
}

using JavaFileAccessor = int (*)(const props_t *, const char *, char *, unsigned *, int,
                                 kel_logger *);

// A normal and a debug file from the same accessor; both must be readable.
struct FilePairRule {
  // Names the caller in every message.
  const char *function;
  // Called twice, with debug 0 and then 1.
  JavaFileAccessor get;
  FileRule normal;
  FileRule debug;
};

// A java exe that cannot be obtained is an error. An unreadable java exe only gets a warning, as
// do both failures of the debug exe.
constexpr FilePairRule kJavaExe{"validate_java_exe", cfg_get_java_exe,
                                {"java exe", kError, kWarning},
                                {"debug java exe", kWarning, kWarning}};
// Any unreadable library is an error; only a debug library that cannot be obtained is a warning.
constexpr FilePairRule kJavaLib{"validate_java_lib", cfg_get_java_lib,
                                {"java library", kError, kError},
                                {"debug java library", kWarning, kError}};

// A null table gives kWrongInput with nothing logged. The normal file is checked first and a
// failure stops there, so when java is missing, java_g is neither checked nor reported.
Check check_file_pair(const FilePairRule &rule, const props_t *table, const char *queue,
                      kel_logger *logger) {
  if (table == nullptr) return Check::kWrongInput;
  for (const int debug : {0, 1}) {
    // The buffer is zeroed and size reset on each pass, because the accessor receives both by
    // pointer.
    char path[kPathSize] = {};
    unsigned size = kPathSize;
    const int got = rule.get(table, queue, path, &size, debug, logger);
    const FileRule &file = debug != 0 ? rule.debug : rule.normal;
    if (check_file(rule.function, file, got, path, logger) != Check::kValid) return Check::kInvalid;
  }
  return Check::kValid;
}

namespace cfg = kel::config;

// The directory named by a queue's setting must exist. A queue name too long
// for a key is wrong input, as for the accessors.
template <typename ReportMissing>
Check check_dir_setting(const char *function, const cfg::Setting &setting, const props_t *table,
                        const char *queue, kel_logger *logger, ReportMissing report_missing) {
  // Unlike the file-pair checks, these log wrong input, and they also reject a null queue.
  if (table == nullptr || queue == nullptr) return kel::wrong_input<Check>(function, logger);
  const cfg::Key key(setting, queue);
  // A queue name too long for a key (1010 characters in the tests) fails here before any lookup.
  if (!key.fits()) return kel::wrong_input<Check>(function, logger);
  const char *dir = cfg::read_text(table, setting, key, logger);
  // report_missing receives the full key, for example kel.srvgrp.Q.java.path.
  if (dir == nullptr) {
    report_missing(key.c_str());
    return Check::kInvalid;
  }
  // validate_dir's 0 or 1 is mapped back to a Check.
  return kel::from_c<Check>(validate_dir(dir, logger));
}

Check accessor_failed(const char *accessor, kel_logger *logger) {
  kel_log(logger, kError, "validate_java_cp_generation : %s failed\n", accessor);
  return Check::kInvalid;
}

// Reads the system-classpath flag, the configured classpath and the server root, in that order,
// and stops at the first failure. It then builds the classpath once to show that it can be built;
// the result is only traced and then released.
Check check_cp_generation(const props_t *table, const char *queue, kel_logger *logger) {
  int use_system = 0;
  if (cfg_get_use_sys_cp(table, queue, &use_system, logger) != 0)
    return accessor_failed("cfg_get_use_sys_cp", logger);

  const char *configured = nullptr;
  if (cfg_get_java_cp_raw(table, queue, &configured, logger) != 0)
    return accessor_failed("cfg_get_java_cp_raw", logger);
  // The accessor can succeed without a value: a null pointer means the key is absent.
  if (configured == nullptr) {
    kel_log(logger, kError,
            "validate_java_cp_generation : java classpath is missing for interface %s\n", queue);
    return Check::kInvalid;
  }

  const char *root = nullptr;
  if (cfg_get_server_root_raw(table, queue, &root, logger) != 0)
    return accessor_failed("cfg_get_server_root_raw", logger);
  if (root == nullptr) {
    kel_log(logger, kError, "validate_java_cp_generation : server root is missing\n");
    return Check::kInvalid;
  }

  kel_log(logger, KEL_LOG_TRACE,
          "validate_java_cp_generation : server root = %s, classpath = %s use system "
          "classpath = %s\n",
          root, configured, use_system != 0 ? "true" : "false");
  // The string construct_classpath returns is owned here, and the deleter releases it with
  // std::free on every return below.
  const std::unique_ptr<char, decltype(&std::free)> classpath(
      construct_classpath(logger, root, use_system, configured), &std::free);
  // Null when construction fails, for instance when the system classpath is requested but
  // CLASSPATH is unset.
  if (!classpath) {
    kel_log(logger, kError, "validate_java_cp_generation : Can not create classpath\n");
    return Check::kInvalid;
  }
  kel_log(logger, KEL_LOG_TRACE, "validate_java_cp_generation : classpath = %s\n",
          classpath.get());
  // Tests compare these trace texts exactly.
  kel_log(logger, KEL_LOG_TRACE, "Exitting validate_java_cp_generation");
  return Check::kValid;
}

}  // namespace

// Checks that kel.srvgrp.<queue>.java.path names an existing directory.
extern "C" int validate_java_path(const props_t *properties, const char *queue,
                                  kel_logger *logger) {
  return to_c(check_dir_setting("validate_java_path", cfg::queue(".java.path"), properties, queue,
                                logger, [&](const char *key) {
                                  kel_log(logger, kError,
                                          "validate_java_path : Can not get [%s]\n", key);
                                }));
}

// The same check for kel.srvgrp.<queue>.java.libpath, with its own missing-key message at error
// and trace level.
extern "C" int validate_java_lib_path(const props_t *properties, const char *queue,
                                      kel_logger *logger) {
  return to_c(check_dir_setting("validate_java_lib_path", cfg::queue(".java.libpath"),
                                properties, queue, logger, [&](const char *key) {
                                  kel_log(logger, kErrorTrace,
                                          "Error : in %s no java libpath given in %s.\n",
                                          "validate_java_lib_path", key);
                                }));
}

extern "C" int validate_java_exe(const props_t *properties, const char *queue,
                                 kel_logger *logger) {
  return to_c(check_file_pair(kJavaExe, properties, queue, logger));
}

extern "C" int validate_java_lib(const props_t *properties, const char *queue,
                                 kel_logger *logger) {
  return to_c(check_file_pair(kJavaLib, properties, queue, logger));
}

// One file with no debug variant; a null queue is not tested here but passed to cfg_get_stub_lib.
extern "C" int validate_stub_lib(const props_t *properties, const char *queue,
                                 kel_logger *logger) {
  if (properties == nullptr) return to_c(Check::kWrongInput);
  char path[kPathSize] = {};
  unsigned size = kPathSize;
  const int got = cfg_get_stub_lib(properties, queue, path, &size, logger);
  return to_c(check_file("validate_stub_lib", {"stub library", kError, kError}, got, path, logger));
}

extern "C" int validate_java_cp_generation(const props_t *properties, const char *queue,
                                           kel_logger *logger) {
  // Logged before the null check, so even a null table leaves this trace line.
  kel_log(logger, KEL_LOG_TRACE, "Enterred validate_java_cp_generation");
  if (properties == nullptr) return to_c(Check::kWrongInput);
  return to_c(check_cp_generation(properties, queue, logger));
}
