/*
 * The bootstrap property table.
 *
 *  1. A table holds private copies of every key and value, in file order.
 *     Keys may repeat; lookups and set_property act on the first match.
 *  2. Texts returned by lookups point into the table: valid until their
 *     entry is replaced or the table destroyed; never freed by the caller.
 *  3. Lookups never write into the table, so a table that is no longer
 *     changed may be read from any number of threads.
 *  4. The logger is the last argument and may be null.
 */
#ifndef KEL_PROPERTY_H
#define KEL_PROPERTY_H

#include "kel_api.h"

KEL_API_BEGIN

typedef struct props {
  char **values;  /* parallel to keys */
  char **keys;    /* null after the last entry */
  int count;
  int capacity;
  int validated;  /* set by validate_bootstrap once the table passed */
} props_t;

/* A new table owned by the caller, or null. */
props_t *load_properties(const char *path, kel_logger *logger);
void destroy_properties(props_t *properties, kel_logger *logger);
/* The null-terminated keys array (owned by the table), or null. */
char **get_properties(props_t *properties, kel_logger *logger);
/* Every entry at Inform. */
void list_properties(const props_t *properties, kel_logger *logger);

const char *get_string_property(const props_t *properties, const char *key,
                                const char *def, kel_logger *logger);
/* "1" or "true" in any case is 1; any other value 0; missing: def. */
int get_boolean_property(const props_t *properties, const char *key, int def,
                         kel_logger *logger);
/* Decimal with an optional k/K (1024) or m/M (1048576) suffix. */
int get_int_property(const props_t *properties, const char *key, int def,
                     kel_logger *logger);
/* Read in single precision, widened. */
double get_double_property(const props_t *properties, const char *key, double def,
                           kel_logger *logger);

/* Replaces the first entry's value (returning the previous text, now the
 * caller's, to be released with free) or appends a new entry (returning
 * null). Out of memory leaves the table unchanged and logs an Error. */
char *set_property(props_t *properties, const char *key, const char *value,
                   kel_logger *logger);
/* *out receives a new table holding copies of source's entries. 1 or 0;
 * after a failed copy *out still holds the new table, which the caller
 * destroys. A null out gives 0. */
int create_props_from_dst(props_t **out, const props_t *source, kel_logger *logger);
/* Appends copies of every source entry to destination. 1 or 0. */
int add_props_from_src_2_dst(props_t *destination, const props_t *source,
                             kel_logger *logger);

KEL_API_END

#endif /* KEL_PROPERTY_H */
