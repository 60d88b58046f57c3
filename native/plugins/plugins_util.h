/*
 * Engine binding shared by web-server plug-ins: operations on the engine
 * records and the lookup of the bootstrap file and the engine entry point.
 * Dump functions write at Trace through kel_log; a null logger logs nothing.
 */
#ifndef KEL_PLUGINS_UTIL_H
#define KEL_PLUGINS_UTIL_H

#include <stddef.h>

#include "kel_api.h"
#include "kel_records.h"

KEL_API_BEGIN

/* Fills an allocated record; texts are referenced. 1 when init is null. */
int create_kel_init_data(kel_init_data *init, int version, char *boot_props,
                         int default_port, char *default_server_name,
                         char *default_server_software, kel_logger *logger);
void null_init_kel_service_stub(kel_service_stub *stub);
void null_init_kel_protect_stub(kel_protect_stub *stub);
/* text, or "NULL". */
const char *to_non_null_string(const char *text);

void dump_kel_init_data(kel_logger *logger, const kel_init_data *init);
void dump_kel_common_stub(kel_logger *logger, const kel_request_stub *stub);
void dump_kel_service_stub(kel_logger *logger, const kel_service_stub *stub);
void dump_kel_protect_stub(kel_logger *logger, const kel_protect_stub *stub);

/* malloc and free of the library's own heap. */
void *MALLOC_(size_t size);
void FREE_(void *p);

/* Full path of the bootstrap properties file, allocated from pool. */
char *get_bootstrap_location(qz_pool *pool);
/* Loads and validates the bootstrap file and returns the kel_init of the
 * common-services library it names, or null. */
kel_init_fn get_kel_init(kel_logger *logger, const char *bootstrap_path);
/* kel_init of the named library, or null. */
kel_init_fn find_kel_init(kel_logger *logger, const char *library);

KEL_API_END

#endif /* KEL_PLUGINS_UTIL_H */
