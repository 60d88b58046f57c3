/*
 * Dynamic loading of the engine and transport libraries.
 *
 *  1. Results: 0 success; 1 a lookup, load or call inside failed (logged);
 *     2 the library cannot be loaded; 3 wrong input; 4 the path does not fit;
 *     123 the symbol was not found.
 *  2. Libraries are opened with RTLD_NOW | RTLD_GLOBAL and never unloaded.
 *  3. The logger is the last argument and may be null.
 */
#ifndef KEL_LOADLIB_H
#define KEL_LOADLIB_H

#include "kel_api.h"
#include "kel_records.h"

KEL_API_BEGIN

/* A transport interface object, made by a transport library's
 * "sei_create_se_interface" and owned by that library. */
typedef struct sei_interface sei_interface;
struct sei_interface {
  void *reserved0;
  int (*sei_verify_interface_configuration)(sei_interface *self, const char *queue,
                                            props_t *properties, kel_logger *logger);
  void *reserved2;
  int (*sei_destroy)(sei_interface **self, kel_logger *logger);
};
typedef int (*sei_create_se_interface_fn)(sei_interface **out, props_t *properties,
                                          kel_logger *logger);

/* Any function looked up by DosQueryProcAddr; cast to its real type. */
typedef void (*kel_proc)(void);

/* dir + "/" (unless dir ends in "/") + file; *capacity counts the zero and
 * must exceed length(dir) + length(file) + 2, else 4 and out is "". An
 * empty dir gives the file name alone. Null arguments give 3. */
int build_path(char *out, const unsigned *capacity, const char *dir, const char *file);
/* 1 when the text holds a "/" or a backslash. */
int is_absolute(const char *path);
/* On failure errtext receives at most limit characters of the loader's
 * text (errtext holds limit + 1 bytes). */
int DosLoadModule(char *errtext, int limit, const char *name, void **handle);
int DosQueryProcAddr(void *handle, int ordinal, const char *name, kel_proc *fn);

/* The transport create function for an interface type (0..3), cached per
 * type once found. */
int kelu_get_create_func_by_type(props_t *properties, int type,
                                 sei_create_se_interface_fn *out, kel_logger *logger);
int kelu_get_kel_init_func(props_t *properties, kel_init_fn *out, kel_logger *logger);
/* 1 or 3 on its own failures, else the result of kel_init. */
int kelu_create_kel_obj(props_t *properties, kel_conn_data **engine_out,
                        kel_init_data *init, int kind, kel_logger *logger);
/* 0 when the queue's transport accepts its configuration. */
int kelu_validate_queue_props_value(props_t *properties, const char *queue,
                                    kel_logger *logger);

KEL_API_END

#endif /* KEL_LOADLIB_H */
