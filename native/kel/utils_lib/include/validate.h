/*
 * Validation of the bootstrap configuration and of a queue's Java runtime.
 *
 *  1. validate_bootstrap and validate_queue_config return 1 for valid and 0
 *     for invalid; the Java checks return 0 valid, 1 invalid or missing,
 *     3 null input; the file tests return 1 for true.
 *  2. Every reason is logged through the logger (last argument, may be null).
 *  3. validate_bootstrap writes into the table (normalised "server.root",
 *     the validated flag): no other thread may use the table meanwhile.
 */
#ifndef KEL_VALIDATE_H
#define KEL_VALIDATE_H

#include "kel_api.h"

KEL_API_BEGIN

int validate_bootstrap(props_t *properties, kel_logger *logger);
int validate_queue_config(const props_t *properties, kel_logger *logger);

/* stat-based tests (symbolic links followed); a null path gives 0. */
int is_dir(const char *path);
int is_file(const char *path);
/* The owner-read permission bit, not the caller's access. */
int is_file_read(const char *path);

int validate_java_path(const props_t *properties, const char *queue, kel_logger *logger);
int validate_java_lib_path(const props_t *properties, const char *queue,
                           kel_logger *logger);
int validate_java_exe(const props_t *properties, const char *queue, kel_logger *logger);
int validate_java_lib(const props_t *properties, const char *queue, kel_logger *logger);
int validate_stub_lib(const props_t *properties, const char *queue, kel_logger *logger);
int validate_java_cp_generation(const props_t *properties, const char *queue,
                                kel_logger *logger);
/* Logs each ':'-separated entry that exists (Trace) or not (Warning);
 * 1 when it ran, 0 when its copy could not be made. */
int validate_classpath(kel_logger *logger, const char *classpath);

KEL_API_END

#endif /* KEL_VALIDATE_H */
