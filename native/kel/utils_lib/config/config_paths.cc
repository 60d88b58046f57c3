// Accessors that join a configured directory and a file name: files in the
// logs and tmp directories, the engine's libraries, the Java launcher.
#include <cstring>
#include <string_view>

#include "config.h"
#include "config_internal.h"
#include "config_table.h"
#include "kel_logger.h"
#include "loadlib.h"
#include "property.h"

namespace cfg = kel::config;
using kel::Status;

namespace {

// The word that opens the fallback command line built from server.root, giving for example
// "serverRoot /srv".
constexpr std::string_view kServerRootWord = "serverRoot";

// Logs the message and returns kFailed. The command-line accessor also calls it just for the
// message, dropping the result, before it tries its fallback.
Status missing_in(const char *accessor, const char *key, kel_logger *logger) {
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in %s, property %s is missing\n",
          accessor, key);
  return Status::kFailed;
}

// Short buffers reported this way give kFailed, not kShortBuffer, and leave *size as given, so the
// caller learns no needed length.
Status buffer_short(const char *accessor, kel_logger *logger) {
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in %s, given buffer is short\n",
          accessor);
  return Status::kFailed;
}

// "Error : in %s no <what> given.\n" for a missing launcher setting.
Status not_given(const char *accessor, const char *what, kel_logger *logger) {
  // Used only by join_queue_settings, with the words naming the setting that was missing, such as
  // "java path".
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in %s no %s given.\n", accessor, what);
  return Status::kFailed;
}

// A launcher setting and the words that name it when it is missing.
struct Named {
  // The row whose key is built under the queue name and then read.
  const cfg::Setting &setting;
  // Text placed in the not_given message, such as "java lib name".
  const char *what;
};

// A queue's directory setting joined with one of its file settings.
Status join_queue_settings(const char *accessor, const props_t *properties, const char *queue,
                           char *buffer, unsigned *size, Named dir, Named file,
                           kel_logger *logger) {
  // Unlike the file-in-dir accessors, which the tests show stay silent, null arguments here are
  // logged as wrong input under the accessor's name.
  if (properties == nullptr || queue == nullptr || buffer == nullptr || size == nullptr)
    return kel::wrong_input(accessor, logger);
  // Both keys are built and checked before either read, so an overlong queue name is reported as
  // wrong input rather than as a missing setting.
  const cfg::Key dir_key(dir.setting, queue), file_key(file.setting, queue);
  if (!dir_key.fits() || !file_key.fits()) return kel::wrong_input(accessor, logger);
  // A row's default stands in for a missing value. The tests show the directory rows have none,
  // while .java.exe and .java.debugexe fall back to a name.
  const char *directory = cfg::read_text(properties, dir.setting, dir_key, logger);
  if (directory == nullptr) return not_given(accessor, dir.what, logger);
  const char *name = cfg::read_text(properties, file.setting, file_key, logger);
  if (name == nullptr) return not_given(accessor, file.what, logger);
  // build_path joins directory and name, adding no second separator when the directory already
  // ends in one. Its int result is turned back into a Status for the caller's to_c.
  return kel::from_c<Status>(build_path(buffer, size, directory, name));
}

}  // namespace

// ---- files in the logs and tmp directories ----

extern "C" int cfg_get_file_in_logs_dir(const props_t *properties, char *buffer, unsigned *size,
                                        const char *file, kel_logger *logger) {
  return kel::to_c(cfg::file_in_dir(cfg::global("kel.logs.dir"), __func__, properties, buffer, size,
                                    file, logger));
}
extern "C" int cfg_get_file_in_tmp_dir(const props_t *properties, char *buffer, unsigned *size,
                                       const char *file, kel_logger *logger) {
  return kel::to_c(cfg::file_in_dir(cfg::global("kel.tmp.dir"), __func__, properties, buffer, size,
                                    file, logger));
}
extern "C" int cfg_get_trace_log_file(const props_t *p, char *buffer, unsigned *size,
                                      kel_logger *l) {
  return cfg_get_file_in_logs_dir(p, buffer, size, "trace.log", l);
}
extern "C" int cfg_get_queues_file(const props_t *p, char *buffer, unsigned *size,
                                   kel_logger *l) {
  return cfg_get_file_in_tmp_dir(p, buffer, size, "queues.properties", l);
}
extern "C" int cfg_get_rules_file(const props_t *p, char *buffer, unsigned *size,
                                  kel_logger *l) {
  return cfg_get_file_in_tmp_dir(p, buffer, size, "rules.properties", l);
}
extern "C" int cfg_get_vhosts_file(const props_t *p, char *buffer, unsigned *size,
                                   kel_logger *l) {
  return cfg_get_file_in_tmp_dir(p, buffer, size, "vhosts.properties", l);
}

// ---- libraries ----

extern "C" int cfg_get_kel_lib(const props_t *properties, const char *key, const char *def_file,
                               char *buffer, unsigned *size, kel_logger *logger) {
  // Null arguments give kWrongInput with nothing logged, unlike the launcher accessors in this
  // file.
  if (properties == nullptr || key == nullptr || buffer == nullptr || size == nullptr)
    return kel::to_c(Status::kWrongInput);
  const auto &library_path = cfg::global("kel.library.path");
  // A global row ignores the queue, so nullptr is passed and the key is just "kel.library.path".
  const cfg::Key dir_key(library_path, nullptr);
  const char *dir = cfg::read_text(properties, library_path, dir_key, logger);
  // The library directory has no fallback; without it, the message names the key that was looked
  // up.
  if (dir == nullptr) return kel::to_c(cfg::cannot_locate(__func__, dir_key.c_str(), logger));
  // def_file covers a missing key. The stub and common-services accessors pass their row's text
  // here as that default.
  const char *file = get_string_property(properties, key, def_file, logger);
  // Without a default a missing key names no file at all.
  if (file == nullptr) return kel::to_c(cfg::cannot_locate(__func__, key, logger));
  // build_path's code is returned as it is. A path that does not fit gives the short-buffer code,
  // and *size stays unchanged, as the tests check.
  return build_path(buffer, size, dir, file);
}

extern "C" int cfg_get_stub_lib(const props_t *properties, const char *queue, char *buffer,
                                unsigned *size, kel_logger *logger) {
  // The engine has always known this accessor by this name in its messages.
  constexpr const char *kName = "cnf_get_stub_lib";
  if (properties == nullptr || queue == nullptr || buffer == nullptr || size == nullptr)
    return kel::to_c(kel::wrong_input(kName, logger));
  // For queue "Q2" the key is "kel.srvgrp.Q2.stub". A queue without that entry gets the row's text
  // as its file name, which the tests expect to be brmstub.dll.
  const auto &stub = cfg::queue(".stub");
  const cfg::Key key(stub, queue);
  if (!key.fits()) return kel::to_c(kel::wrong_input(kName, logger));
  // The built key is passed on as a plain key, so from here on the messages name cfg_get_kel_lib,
  // not kName.
  return cfg_get_kel_lib(properties, key.c_str(), stub.text, buffer, size, logger);
}

extern "C" int cfg_get_kel_commonserv_lib(const props_t *properties, char *buffer,
                                          unsigned *size, kel_logger *logger) {
  if (properties == nullptr || buffer == nullptr || size == nullptr)
    return kel::to_c(Status::kWrongInput);
  // Same as the stub library but without a queue: the key is the row's name, and the row's text is
  // the default file.
  const auto &library = cfg::global("kel.commonserv.lib");
  const cfg::Key key(library, nullptr);
  return cfg_get_kel_lib(properties, key.c_str(), library.text, buffer, size, logger);
}

// ---- Java launcher ----

extern "C" int cfg_get_java_exe(const props_t *properties, const char *queue, char *buffer,
                                unsigned *size, int debug, kel_logger *logger) {
  // debug only picks which exe row is read; the directory row is the same either way. The tests
  // show the debug exe defaults to a different name than the normal one.
  const auto &exe = debug != 0 ? cfg::queue(".java.debugexe") : cfg::queue(".java.exe");
  return kel::to_c(join_queue_settings(__func__, properties, queue, buffer, size,
                                       {cfg::queue(".java.path"), "java path"}, {exe, "java exe"},
                                       logger));
}

extern "C" int cfg_get_java_lib(const props_t *properties, const char *queue, char *buffer,
                                unsigned *size, int debug, kel_logger *logger) {
  // The debugging library does not fall back to the .library row. If .library.debug is missing,
  // the call fails even when .library is set.
  const auto &lib = debug != 0 ? cfg::queue(".library.debug") : cfg::queue(".library");
  return kel::to_c(join_queue_settings(__func__, properties, queue, buffer, size,
                                       {cfg::queue(".java.libpath"), "java libpath"},
                                       {lib, "java lib name"}, logger));
}

extern "C" int cfg_get_engine_cmd_line_params(const props_t *properties, const char *queue,
                                              char *buffer, unsigned *size,
                                              kel_logger *logger) {
  if (properties == nullptr || queue == nullptr || buffer == nullptr || size == nullptr)
    return kel::to_c(kel::wrong_input(__func__, logger));
  const auto &cmdline = cfg::queue(".cmdline");
  const cfg::Key key(cmdline, queue);
  if (!key.fits()) return kel::to_c(kel::wrong_input(__func__, logger));
  // Configured parameters win; the server-root line below is built only when this row gives no
  // text.
  if (const char *params = cfg::read_text(properties, cmdline, key, logger)) {
    const std::size_t length = std::strlen(params);
    // The buffer must hold the text plus two bytes. "-x 1" (length 4) fits a size of 6 but not 5.
    if (length + 1 >= *size) return kel::to_c(buffer_short(__func__, logger));
    std::memcpy(buffer, params, length + 1);
    return kel::to_c(Status::kOk);
  }
  // The missing .cmdline entry is logged even when the fallback then succeeds; the result of this
  // call is dropped.
  missing_in(__func__, key.c_str(), logger);

  // Without parameters the engine is started with its server root.
  const auto &server_root = cfg::global("server.root");
  const cfg::Key root_key(server_root, nullptr);
  const char *root = cfg::read_text(properties, server_root, root_key, logger);
  if (root == nullptr) return kel::to_c(missing_in(__func__, root_key.c_str(), logger));
  const std::size_t length = std::strlen(root);
  // With "/srv" (length 4) the sum is 4 + 10 + 3 = 17, so a size of 17 is refused and 18 accepted.
  if (length + kServerRootWord.size() + 3 >= *size)
    return kel::to_c(buffer_short(__func__, logger));
  // Layout: the word, one space at index 10, then root copied with its zero.
  std::memcpy(buffer, kServerRootWord.data(), kServerRootWord.size());
  buffer[kServerRootWord.size()] = ' ';
  std::memcpy(buffer + kServerRootWord.size() + 1, root, length + 1);
  return kel::to_c(Status::kOk);
}
