// The generic accessors and the accessors of single settings: each one is a
// call of the generic reader for its kind with its row of kSettings.
// In the one-line accessors p is the table, q the queue name, l the logger.
#include "config.h"

#include "config_internal.h"
#include "config_table.h"
#include "kel_logger.h"
#include "property.h"

namespace cfg = kel::config;
using kel::Status;

// Every pointer argument except the logger must be given. A null one is logged as wrong input to
// this function, and that status is returned. The value is then copied out, so the buffer holds
// its own copy of the text.
extern "C" int cfg_get_string_item(const props_t *properties, const char *key, const char *def,
                                   char *buffer, unsigned *size, kel_logger *logger) {
  if (properties == nullptr || key == nullptr || buffer == nullptr || size == nullptr)
    return kel::to_c(kel::wrong_input(__func__, logger));
  // The default def stands in for a missing key. The result is null only when both are absent, and
  // this function then returns kFailed without a message of its own.
  const char *value = get_string_property(properties, key, def, logger);
  if (value == nullptr) return kel::to_c(Status::kFailed);
  // copy_out needs room for the text and its zero. For "abc", *size must be at least 4; otherwise
  // *size is set to 4 and kShortBuffer is returned.
  return kel::to_c(cfg::copy_out(value, buffer, size));
}

// After the argument check this always returns kOk. A missing key yields def through
// get_boolean_property, so no failure can be reported here.
extern "C" int cfg_get_boolean_item(const props_t *properties, const char *key, int def,
                                    int *out, kel_logger *logger) {
  if (properties == nullptr || key == nullptr || out == nullptr)
    return kel::to_c(kel::wrong_input(__func__, logger));
  *out = get_boolean_property(properties, key, def, logger);
  return kel::to_c(Status::kOk);
}

// Same shape as the boolean reader: def covers a missing key, and the status is kOk whenever the
// arguments are given.
extern "C" int cfg_get_int_item(const props_t *properties, const char *key, int def, int *out,
                                kel_logger *logger) {
  if (properties == nullptr || key == nullptr || out == nullptr)
    return kel::to_c(kel::wrong_input(__func__, logger));
  *out = get_int_property(properties, key, def, logger);
  return kel::to_c(Status::kOk);
}

// ---- settings of one queue ----

extern "C" int cfg_get_native_stack_sz(const props_t *p, const char *q, int *out, kel_logger *l) {
  // With queue "Q1" the key read is "kel.srvgrp.Q1.ss". A null table, queue or out, or a key
  // longer than kKeySize, gives kWrongInput. A value outside the row's bounds gives kFailed with
  // the bad-value message, and a missing one gives the row's default.
  return kel::to_c(cfg::queue_setting(cfg::queue(".ss"), __func__, p, q, out, l));
}
extern "C" int cfg_get_java_stack_sz(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".oss"), __func__, p, q, out, l));
}
extern "C" int cfg_get_min_heap_sz(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".ms"), __func__, p, q, out, l));
}
extern "C" int cfg_get_max_heap_sz(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".mx"), __func__, p, q, out, l));
}
extern "C" int cfg_get_use_class_gc(const props_t *p, const char *q, int *out, kel_logger *l) {
  // Boolean settings go through the same int reader as the sizes; the kind of the row decides how
  // the stored value is read.
  return kel::to_c(cfg::queue_setting(cfg::queue(".classgc"), __func__, p, q, out, l));
}
extern "C" int cfg_get_use_async_gc(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".asyncgc"), __func__, p, q, out, l));
}
extern "C" int cfg_get_use_verify(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".verify"), __func__, p, q, out, l));
}
extern "C" int cfg_get_use_debug(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".debug"), __func__, p, q, out, l));
}
extern "C" int cfg_get_debug_port(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".debug.port"), __func__, p, q, out, l));
}
extern "C" int cfg_get_use_verbose_gc(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".verbosegc"), __func__, p, q, out, l));
}
extern "C" int cfg_get_use_verbose(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".verbose"), __func__, p, q, out, l));
}
extern "C" int cfg_get_use_sys_cp(const props_t *p, const char *q, int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".use.system.classpath"), __func__, p, q, out, l));
}
// The text is handed back as the table's own pointer, not a copy. It is null when the key is
// missing and the row has no default.
extern "C" int cfg_get_jit_raw(const props_t *p, const char *q, const char **out,
                               kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".compiler"), __func__, p, q, out, l));
}
extern "C" int cfg_get_java_cp_raw(const props_t *p, const char *q, const char **out,
                                   kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".classpath"), __func__, p, q, out, l));
}
extern "C" int cfg_get_java_libpath_raw(const props_t *p, const char *q, const char **out,
                                        kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".java.libpath"), __func__, p, q, out, l));
}
// A global key, yet the queue name is still required.
extern "C" int cfg_get_server_root_raw(const props_t *p, const char *q, const char **out,
                                       kel_logger *l) {
  // A global row builds the key "server.root" whatever q holds; q only has to pass the null check
  // in checked_key.
  return kel::to_c(cfg::queue_setting(cfg::global("server.root"), __func__, p, q, out, l));
}

// ---- global settings ----

extern "C" int cfg_get_is_in_ping_mode(const props_t *p, int *out, kel_logger *l) {
  // Global numbers take neither a queue nor an accessor name. The key is the row's name as it
  // stands, here "kel.commonservice.ping".
  return kel::to_c(cfg::global_number(cfg::global("kel.commonservice.ping"), p, out, l));
}
extern "C" int cfg_get_refresh_interval(const props_t *p, int *out, kel_logger *l) {
  return kel::to_c(cfg::global_number(cfg::global("kel.refresh.interval"), p, out, l));
}
extern "C" int cfg_get_is_single_threaded_servlets(const props_t *p, int *out, kel_logger *l) {
  return kel::to_c(cfg::global_number(cfg::global("kel.single.thread"), p, out, l));
}
extern "C" int cfg_get_is_using_kel_security(const props_t *p, int *out, kel_logger *l) {
  return kel::to_c(cfg::global_number(cfg::global("kel.security.enabled"), p, out, l));
}
extern "C" int cfg_get_session_affinity(const props_t *p, int *out, kel_logger *l) {
  return kel::to_c(cfg::global_number(cfg::global("kel.session.affinity"), p, out, l));
}

// ---- log levels ----

extern "C" int cfg_get_plugin_log_level(const props_t *p, int *mask, kel_logger *l) {
  // Log levels are read into *mask by log_level, which, unlike global_number, receives the
  // accessor's name for its messages.
  return kel::to_c(cfg::log_level(cfg::global("kel.plugin.log.level"), __func__, p, mask, l));
}
extern "C" int cfg_get_native_log_level(const props_t *p, int *mask, kel_logger *l) {
  return kel::to_c(cfg::log_level(cfg::global("kel.native.log.level"), __func__, p, mask, l));
}
