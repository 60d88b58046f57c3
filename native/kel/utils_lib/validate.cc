// Bootstrap validation: required keys, the directories they name, the admin
// queue's transport and the common-services library, in three stages.
#include "validate.h"


#include "config.h"
#include "kel_logger.h"
#include "loadlib.h"
#include "property.h"
#include "validate_internal.h"

namespace {

// Stages answer valid / invalid; the directory checks use the accessor codes.
constexpr int kValid = 1;
// Stage results: kValid and kInvalid only say whether a stage passed.
constexpr int kInvalid = 0;
// Accessor codes, used by the directory checks: 0 success, 1 failure, 3 null table. kFailed and
// kValid share the value 1 with opposite meanings, so a directory result must be compared with kOk
// and never with kValid.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kWrongInput = 3;
constexpr int kErrorAndTrace = KEL_LOG_ERROR | KEL_LOG_TRACE;
constexpr unsigned kPathCapacity = 1024;

// The null default lets a caller tell an absent key from any stored value.
const char *lookup(const props_t *properties, const char *key, kel_logger *logger) {
  return get_string_property(properties, key, nullptr, logger);
}

// Checks the keys of kRequiredKeys in order and stops at the first absent one, so only that key is
// logged even when several are missing.
int validate_boot_props_are_defined(const props_t *properties, kel_logger *logger) {
  for (const char *key : kRequiredKeys) {
    if (lookup(properties, key, logger) == nullptr) {
      kel_log(logger, KEL_LOG_ERROR, "Missing required property [%s]", key);
      return kInvalid;
    }
  }
  return kValid;
}

// Returns kFailed so a caller can log and fail in a single return statement.
int log_missing(const char *function, const char *key, kel_logger *logger) {
  kel_log(logger, kErrorAndTrace, "Error : in %s, property %s is missing\n", function, key);
  return kFailed;
}

// Returns accessor codes, not stage values. It gives 3 for a null table, and 1 when server.root is
// absent, is not a directory or cannot be joined with lib. Otherwise it gives validate_dir's code
// for the lib directory.
int validate_server_dirs(const props_t *properties, kel_logger *logger) {
  constexpr const char *kSelf = "validate_server_dirs";
  if (properties == nullptr) return kWrongInput;
  // The value is the table's own heap copy: normalising it in place lets every
  // later reader, including holders of a raw pointer, see the same text.
  char *root = const_cast<char *>(lookup(properties, "server.root", logger));
  if (root == nullptr) return log_missing(kSelf, "server.root", logger);
  convert_path(root);
  if (validate_dir(root, logger) != kOk) return kFailed;

  char lib[kPathCapacity];
  const unsigned capacity = sizeof lib;
  if (build_path(lib, &capacity, root, "lib") != kOk) {
    kel_log(logger, kErrorAndTrace, "Error : in %s, can not generate directory from %s & %s\n",
            kSelf, root, "lib");
    return kFailed;
  }
  return validate_dir(lib, logger);
}

// Shared by the library and temporary directory checks; function names the caller in the
// missing-key message.
int validate_dir_setting(const props_t *properties, const char *key, const char *function,
                         kel_logger *logger) {
  if (properties == nullptr) return kWrongInput;
  const char *dir = lookup(properties, key, logger);
  if (dir == nullptr) return log_missing(function, key, logger);
  return validate_dir(dir, logger);
}

int validate_kel_lib_dir(const props_t *properties, kel_logger *logger) {
  return validate_dir_setting(properties, "kel.library.path", "validate_kel_lib_dir", logger);
}

int validate_temp_dir(const props_t *properties, kel_logger *logger) {
  return validate_dir_setting(properties, "kel.tmp.dir", "validate_temp_dir", logger);
}

// Every check runs so that every bad directory is reported.
int validate_kel_directories(const props_t *properties, kel_logger *logger) {
  const int server = validate_server_dirs(properties, logger);
  const int library = validate_kel_lib_dir(properties, logger);
  const int temp = validate_temp_dir(properties, logger);
  // Any nonzero code, 1 or 3, makes the whole stage invalid.
  return server == kOk && library == kOk && temp == kOk ? kValid : kInvalid;
}

// Stage three: the admin queue's transport settings first, then the common services library file.
int validate_conf_prop_values(props_t *properties, kel_logger *logger) {
  constexpr const char *kSelf = "validate_conf_prop_values";
  // Null when kel.adminqueue is absent; it is passed on unchanged.
  const char *admin_queue = lookup(properties, "kel.adminqueue", logger);
  if (kelu_validate_queue_props_value(properties, admin_queue, logger) != kOk) {
    kel_log(logger, kErrorAndTrace,
            "Error : in %s, can not validate properties for the admin queue.\n", kSelf);
    return kInvalid;
  }
  char path[kPathCapacity];
  unsigned capacity = sizeof path;
  if (cfg_get_kel_commonserv_lib(properties, path, &capacity, logger) != kOk) {
    kel_log(logger, kErrorAndTrace,
            "Error : in %s, can not get the name of the common services DLL.\n", kSelf);
    return kInvalid;
  }
  // Both tests must return 1: the path exists, is not a directory and has the owner read bit set.
  if (is_file(path) == 1 && is_file_read(path) == 1) return kValid;
  kel_log(logger, kErrorAndTrace,
          "Error : in %s, common services DLL %s is not readable or not a file.\n", kSelf, path);
  return kInvalid;
}

}  // namespace

// Runs the three stages against the table and records success in the table itself.
extern "C" int validate_bootstrap(props_t *properties, kel_logger *logger) {
  if (properties == nullptr) {
    kel_log(logger, kErrorAndTrace, "Error : wrong input to %s\n", "validate_bootstrap");
    return kInvalid;
  }
  // A table that once passed is not checked again and nothing is logged. The flag is set only on
  // success, so a failing table is fully re-checked on every call.
  if (properties->validated != 0) return kValid;
  kel_log(logger, KEL_LOG_TRACE, "Validating bootstrap properties file...");

  // && short-circuits: a stage runs only when every earlier one passed, so directories are not
  // looked at while a required key is missing.
  const bool valid = validate_boot_props_are_defined(properties, logger) == kValid &&
                     validate_kel_directories(properties, logger) == kValid &&
                     validate_conf_prop_values(properties, logger) == kValid;
  if (!valid) {
    kel_log(logger, KEL_LOG_ERROR, "bootstrap properties failed validation test");
    return kInvalid;
  }
  kel_log(logger, KEL_LOG_TRACE, "bootstrap properties passed validation test");
  properties->validated = 1;
  return kValid;
}

// Kept for callers of the validation family: there is nothing to check.
extern "C" int validate_queue_config(const props_t * /*properties*/, kel_logger * /*logger*/) {
  // Returns kValid for any input, a null table included.
  return kValid;
}
