/*
 * Engine utilities: session affinity, Base64, small text and environment
 * helpers.
 *
 *  1. Affinity results: 0 found (or an empty name: nothing to look for),
 *     1 not found or not parseable, 3 invalid input. Located session state
 *     points into the stub's texts (not terminated at its end; the length
 *     marks it). Nothing is copied or allocated; all four are reentrant.
 *  2. Base64 results: 0 success, 1 bad argument or bad input.
 */
#ifndef KEL_OPEN_SE_UTIL_H
#define KEL_OPEN_SE_UTIL_H

#include "kel_api.h"
#include "kel_records.h"

KEL_API_BEGIN

int kelu_locate_clone_id_in_session_state(const kel_request_stub *stub, const char *name,
                                          const char **start, int *length,
                                          kel_logger *logger);
int kelu_locate_session_state_in_uri(const kel_request_stub *stub, const char *name,
                                     const char **start, int *length);
int kelu_locate_session_state_in_cookie(const kel_request_stub *stub, const char *name,
                                        const char **start, int *length);
/* The first four characters as hexadecimal: 0..65535. */
int kelu_parse_session_state_to_clone_id(const char *text, int *clone);

/* Removes white space from text in place; out needs 3 bytes per 4-character
 * group plus one (a zero is written after the data). A group with more than
 * two "=" is bad input. */
int kelu_base_64_decode(char *text, unsigned char *out, unsigned *outlen);
/* Writes 4 * ceil(len / 3) characters, no terminating zero; 1 when that
 * count does not fit an unsigned. */
int kelu_base_64_encode(const unsigned char *in, char *out, unsigned len,
                        unsigned *outlen);
/* Removes every CR, LF, blank and tab; returns the new length. */
int trim_spaces(char *text);
/* Base-36 digit value ("0"-"9", "a"-"z", "A"-"Z"), or -1. */
int kelu_hex_value_of(int ch);
/* Appends ":" value to the variable, or sets it. */
void kelu_set_env_var(const char *name, const char *value);
/* Appends "/usr/lib/:" paths to LD_LIBRARY_PATH, then sleeps one second.
 * A list for which "/usr/lib/:" paths exceeds 1023 characters is refused:
 * nothing changes. */
void kelu_set_libpath(const char *paths);
/* No file locking on this platform: both return 1. */
int kelu_lock_file(int fd, int mode);
int kelu_unlock_file(int fd, int mode);

KEL_API_END

#endif /* KEL_OPEN_SE_UTIL_H */
