/*
 * Typed accessors of the bootstrap settings.
 *
 *  1. Results: 0 success; 1 missing without default or unusable (logged);
 *     2 not one of the accepted words; 3 a required argument is null;
 *     4 the caller's buffer is too small.
 *  2. Buffers come with a pointer to their size in bytes, the terminating
 *     zero included.
 *  3. "raw" accessors return pointers into the property table: never freed
 *     or changed by the caller.
 *  4. Keys of a queue read "kel.srvgrp." + queue + suffix (clone settings
 *     "kel.srvgrp." + queue + ".clone" + N + suffix) and must stay below
 *     1024 bytes: a queue name too long for that is wrong input (3, with
 *     "Error : wrong input to %s\n"), never a cut or overrun key.
 *  5. The logger is the last argument and may be null.
 */
#ifndef KEL_CONFIG_H
#define KEL_CONFIG_H

#include "kel_api.h"

KEL_API_BEGIN

/* Generic accessors. */
int cfg_get_string_item(const props_t *properties, const char *key, const char *def,
                        char *buffer, unsigned *size, kel_logger *logger);
int cfg_get_boolean_item(const props_t *properties, const char *key, int def, int *out,
                         kel_logger *logger);
int cfg_get_int_item(const props_t *properties, const char *key, int def, int *out,
                     kel_logger *logger);

/* Settings of one queue. */
int cfg_get_native_stack_sz(const props_t *properties, const char *queue, int *out,
                            kel_logger *logger);
int cfg_get_java_stack_sz(const props_t *properties, const char *queue, int *out,
                          kel_logger *logger);
int cfg_get_min_heap_sz(const props_t *properties, const char *queue, int *out,
                        kel_logger *logger);
int cfg_get_max_heap_sz(const props_t *properties, const char *queue, int *out,
                        kel_logger *logger);
int cfg_get_use_class_gc(const props_t *properties, const char *queue, int *out,
                         kel_logger *logger);
int cfg_get_use_async_gc(const props_t *properties, const char *queue, int *out,
                         kel_logger *logger);
int cfg_get_use_verify(const props_t *properties, const char *queue, int *out,
                       kel_logger *logger);
int cfg_get_use_debug(const props_t *properties, const char *queue, int *out,
                      kel_logger *logger);
int cfg_get_debug_port(const props_t *properties, const char *queue, int *out,
                       kel_logger *logger);
int cfg_get_use_verbose_gc(const props_t *properties, const char *queue, int *out,
                           kel_logger *logger);
int cfg_get_use_verbose(const props_t *properties, const char *queue, int *out,
                        kel_logger *logger);
int cfg_get_use_sys_cp(const props_t *properties, const char *queue, int *out,
                       kel_logger *logger);
int cfg_get_jit_raw(const props_t *properties, const char *queue, const char **out,
                    kel_logger *logger);
int cfg_get_java_cp_raw(const props_t *properties, const char *queue, const char **out,
                        kel_logger *logger);
int cfg_get_java_libpath_raw(const props_t *properties, const char *queue,
                             const char **out, kel_logger *logger);
/* "server.root"; the queue name must be given although the key ignores it. */
int cfg_get_server_root_raw(const props_t *properties, const char *queue,
                            const char **out, kel_logger *logger);

/* Global settings. */
int cfg_get_is_in_ping_mode(const props_t *properties, int *out, kel_logger *logger);
int cfg_get_refresh_interval(const props_t *properties, int *out, kel_logger *logger);
int cfg_get_is_single_threaded_servlets(const props_t *properties, int *out,
                                        kel_logger *logger);
int cfg_get_is_using_kel_security(const props_t *properties, int *out,
                                  kel_logger *logger);
int cfg_get_session_affinity(const props_t *properties, int *out, kel_logger *logger);

/* Level masks parsed from "kel.plugin.log.level" / "kel.native.log.level". */
int cfg_get_plugin_log_level(const props_t *properties, int *mask, kel_logger *logger);
int cfg_get_native_log_level(const props_t *properties, int *mask, kel_logger *logger);

/* Files in the logs and tmp directories. */
int cfg_get_file_in_logs_dir(const props_t *properties, char *buffer, unsigned *size,
                             const char *file, kel_logger *logger);
int cfg_get_file_in_tmp_dir(const props_t *properties, char *buffer, unsigned *size,
                            const char *file, kel_logger *logger);
int cfg_get_trace_log_file(const props_t *properties, char *buffer, unsigned *size,
                           kel_logger *logger);
int cfg_get_queues_file(const props_t *properties, char *buffer, unsigned *size,
                        kel_logger *logger);
int cfg_get_rules_file(const props_t *properties, char *buffer, unsigned *size,
                       kel_logger *logger);
int cfg_get_vhosts_file(const props_t *properties, char *buffer, unsigned *size,
                        kel_logger *logger);

/* Libraries in the "kel.library.path" directory. cfg_get_kel_lib gives 1
 * (can-not-locate message naming the key) when the key is missing and
 * def_file is null. */
int cfg_get_kel_lib(const props_t *properties, const char *key, const char *def_file,
                    char *buffer, unsigned *size, kel_logger *logger);
int cfg_get_stub_lib(const props_t *properties, const char *queue, char *buffer,
                     unsigned *size, kel_logger *logger);
int cfg_get_kel_commonserv_lib(const props_t *properties, char *buffer, unsigned *size,
                               kel_logger *logger);

/* Java launcher. */
int cfg_get_java_exe(const props_t *properties, const char *queue, char *buffer,
                     unsigned *size, int debug, kel_logger *logger);
int cfg_get_java_lib(const props_t *properties, const char *queue, char *buffer,
                     unsigned *size, int debug, kel_logger *logger);
int cfg_get_engine_cmd_line_params(const props_t *properties, const char *queue,
                                   char *buffer, unsigned *size, kel_logger *logger);

/* Queues, transport interfaces and clones. */
enum { KEL_IF_JNI = 0, KEL_IF_FASTLINK = 1, KEL_IF_MSJVM = 2, KEL_IF_IIOP = 3 };

int cfg_get_name_of_run_servlet_queue(const props_t *properties, char *buffer,
                                      unsigned *size, kel_logger *logger);
int cfg_get_num_of_se_inters(const props_t *properties, int *count, kel_logger *logger);
/* names needs a slot per interface counted by cfg_get_num_of_se_inters; the
 * copies live in the pool. */
int cfg_get_names_of_se_inters(const props_t *properties, char **names, qz_pool *pool,
                               kel_logger *logger);
int cfg_get_interface_type_by_name(const props_t *properties, const char *queue,
                                   int *type, kel_logger *logger);
int cfg_get_is_push_model_interface(const props_t *properties, const char *queue,
                                    int *out, kel_logger *logger);
int cfg_get_is_keep_session_affinity_interface(const props_t *properties,
                                               const char *queue, int *out,
                                               kel_logger *logger);
int cfg_get_session_id_name_interface(const props_t *properties, const char *queue,
                                      char *buffer, unsigned *size, kel_logger *logger);
int cfg_get_num_of_clones_in_queue(const props_t *properties, const char *queue,
                                   int *count, kel_logger *logger);
/* Clone numbers start at 1. */
int cfg_get_remote_clone_dns(const props_t *properties, const char *queue, int clone,
                             char *buffer, unsigned *size, kel_logger *logger);
int cfg_get_remote_clone_port(const props_t *properties, const char *queue, int clone,
                              int *port, kel_logger *logger);
int cfg_get_is_clones_remote(const props_t *properties, const char *queue, int clone,
                             int *remote, kel_logger *logger);
int cfg_get_clone_lbf(const props_t *properties, const char *queue, int clone,
                      double *lbf, kel_logger *logger);

KEL_API_END

#endif /* KEL_CONFIG_H */
