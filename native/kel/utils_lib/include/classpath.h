/*
 * Java classpath construction. Every text here is a heap string (malloc);
 * results belong to the caller, who frees them with free().
 */
#ifndef KEL_CLASSPATH_H
#define KEL_CLASSPATH_H

#include "kel_api.h"

KEL_API_BEGIN

/* Configured entries (each directory followed by its archives), the server
 * root's lib, admin classes, ejs and deployedEJBs directories, then the
 * environment's classpath when use_system is set. Null on failure. */
char *construct_classpath(kel_logger *logger, const char *root, int use_system,
                          const char *configured);
/* The ".jar"/".zip" entries of dir joined by ":" ("" when none), or null. */
char *get_jars_from_dir(const char *dir, kel_logger *logger);
/* Takes ownership of list (may be null) and item; returns list ":" item. */
char *classpath_append(char *list, char *item);

KEL_API_END

#endif /* KEL_CLASSPATH_H */
