// Bootstrap validation: required keys, the directories they name, the admin
// queue's transport and the common-services library, in three stages.
#include "validate.h"

#include "config.h"
#include "config_internal.h"
#include "config_table.h"
#include "kel_logger.h"
#include "loadlib.h"
#include "property.h"
#include "results.h"
#include "validate_internal.h"

namespace {

// Stages answer a Verdict; the directory checks a Check.
using kel::Check;
using kel::to_c;
using kel::Verdict;

// Error and trace in one mask; the captured logs show such lines at level 9, and plain error lines
// at 8.
constexpr int kErrorAndTrace = KEL_LOG_ERROR | KEL_LOG_TRACE;
// Size of the stack buffers for the server lib path and the common-services library path, passed
// to each callee as its capacity.
constexpr unsigned kPathCapacity = 1024;

namespace cfg = kel::config;

// The stored text of a global setting; validation uses no default.
const char *lookup(const props_t *properties, const cfg::Setting &setting, kel_logger *logger) {
  // With a null default, an absent key yields nullptr, which every caller treats as missing.
  return get_string_property(properties, cfg::Key(setting, nullptr).c_str(), nullptr, logger);
}

// Stops at the first absent key in kRequired order, so one run logs one missing key however many
// are gone.
Verdict validate_boot_props_are_defined(const props_t *properties, kel_logger *logger) {
  for (const cfg::Setting *setting : cfg::kRequired) {
    if (lookup(properties, *setting, logger) == nullptr) {
      kel_log(logger, KEL_LOG_ERROR, "Missing required property [%s]",
              cfg::Key(*setting, nullptr).c_str());
      return Verdict::kInvalid;
    }
  }
  return Verdict::kValid;
}

// Always kInvalid, so a caller can log and return in one statement.
Check log_missing(const char *function, const char *key, kel_logger *logger) {
  kel_log(logger, kErrorAndTrace, "Error : in %s, property %s is missing\n", function, key);
  return Check::kInvalid;
}

// validate_dir answers 0 for a directory, and otherwise logs and answers 1; from_c maps that int
// onto Check.
Check check_dir(const char *path, kel_logger *logger) {
  return kel::from_c<Check>(validate_dir(path, logger));
}

// A null table gives kWrongInput. root + "lib" is built and checked only when the root is a
// directory, so a root that is a plain file yields one error line, not two.
Check validate_server_dirs(const props_t *properties, kel_logger *logger) {
  constexpr const char *kSelf = "validate_server_dirs";
  if (properties == nullptr) return Check::kWrongInput;
  // The value is the table's own heap copy: normalising it in place lets every
  // later reader, including holders of a raw pointer, see the same text.
  const auto &server_root = cfg::global("server.root");
  char *root = const_cast<char *>(lookup(properties, server_root, logger));
  if (root == nullptr) return log_missing(kSelf, cfg::Key(server_root, nullptr).c_str(), logger);
  // Backslashes become slashes and one trailing slash is dropped: "/srv/kel/" becomes "/srv/kel",
  // and "/" becomes "", which then fails the directory check. The change stays in the table even
  // if a later stage fails.
  convert_path(root);
  if (check_dir(root, logger) != Check::kValid) return Check::kInvalid;

  char lib[kPathCapacity];
  const unsigned capacity = sizeof lib;
  // A failure here, for instance a root too long to fit in the buffer together with "lib", is
  // logged and no lib directory is checked.
  if (build_path(lib, &capacity, root, "lib") != to_c(kel::LoadStatus::kOk)) {
    kel_log(logger, kErrorAndTrace, "Error : in %s, can not generate directory from %s & %s\n",
            kSelf, root, "lib");
    return Check::kInvalid;
  }
  return check_dir(lib, logger);
}

// function only names the caller in the missing-key message.
Check validate_dir_setting(const props_t *properties, const cfg::Setting &setting,
                           const char *function, kel_logger *logger) {
  if (properties == nullptr) return Check::kWrongInput;
  const char *dir = lookup(properties, setting, logger);
  if (dir == nullptr) return log_missing(function, cfg::Key(setting, nullptr).c_str(), logger);
  return check_dir(dir, logger);
}

Check validate_kel_lib_dir(const props_t *properties, kel_logger *logger) {
  return validate_dir_setting(properties, cfg::global("kel.library.path"), "validate_kel_lib_dir",
                              logger);
}

Check validate_temp_dir(const props_t *properties, kel_logger *logger) {
  return validate_dir_setting(properties, cfg::global("kel.tmp.dir"), "validate_temp_dir", logger);
}

// Every check runs so that every bad directory is reported.
Verdict validate_kel_directories(const props_t *properties, kel_logger *logger) {
  const Check server = validate_server_dirs(properties, logger);
  const Check library = validate_kel_lib_dir(properties, logger);
  const Check temp = validate_temp_dir(properties, logger);
  return server == Check::kValid && library == Check::kValid && temp == Check::kValid
             ? Verdict::kValid
             : Verdict::kInvalid;
}

// The admin queue named by kel.adminqueue is checked by kelu_validate_queue_props_value; then the
// common-services library path is resolved and must be a regular file that is_file_read accepts.
Verdict validate_conf_prop_values(props_t *properties, kel_logger *logger) {
  constexpr const char *kSelf = "validate_conf_prop_values";
  const char *admin_queue = lookup(properties, cfg::global("kel.adminqueue"), logger);
  if (kelu_validate_queue_props_value(properties, admin_queue, logger) !=
      to_c(kel::LoadStatus::kOk)) {
    kel_log(logger, kErrorAndTrace,
            "Error : in %s, can not validate properties for the admin queue.\n", kSelf);
    return Verdict::kInvalid;
  }
  char path[kPathCapacity];
  unsigned capacity = sizeof path;
  if (cfg_get_kel_commonserv_lib(properties, path, &capacity, logger) != to_c(kel::Status::kOk)) {
    kel_log(logger, kErrorAndTrace,
            "Error : in %s, can not get the name of the common services DLL.\n", kSelf);
    return Verdict::kInvalid;
  }
  // Both predicates must answer exactly 1; a directory or a missing file at that path falls
  // through to the error.
  if (is_file(path) == 1 && is_file_read(path) == 1) return Verdict::kValid;
  kel_log(logger, kErrorAndTrace,
          "Error : in %s, common services DLL %s is not readable or not a file.\n", kSelf, path);
  return Verdict::kInvalid;
}

}  // namespace

// to_c gives 1 for kValid and 0 for kInvalid, as the tests expect. Success is remembered in
// properties->validated and failure is not, so the next call checks everything again.
extern "C" int validate_bootstrap(props_t *properties, kel_logger *logger) {
  if (properties == nullptr) {
    kel::log_wrong_input("validate_bootstrap", logger);
    return to_c(Verdict::kInvalid);
  }
  // A marked table passes with no logging and no stage run.
  if (properties->validated != 0) return to_c(Verdict::kValid);
  kel_log(logger, KEL_LOG_TRACE, "Validating bootstrap properties file...");

  // The && chain stops at the first failing stage, so the admin queue is never checked when a key
  // is missing or a directory is bad.
  const bool valid = validate_boot_props_are_defined(properties, logger) == Verdict::kValid &&
                     validate_kel_directories(properties, logger) == Verdict::kValid &&
                     validate_conf_prop_values(properties, logger) == Verdict::kValid;
  if (!valid) {
    kel_log(logger, KEL_LOG_ERROR, "bootstrap properties failed validation test");
    return to_c(Verdict::kInvalid);
  }
  kel_log(logger, KEL_LOG_TRACE, "bootstrap properties passed validation test");
  properties->validated = 1;
  return to_c(Verdict::kValid);
}

// Kept for callers of the validation family: there is nothing to check.
extern "C" int validate_queue_config(const props_t * /*properties*/, kel_logger * /*logger*/) {
  return to_c(Verdict::kValid);
}
