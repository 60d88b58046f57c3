// File-system tests and path normalisation shared by the validation modules;
// not exported.
#ifndef KEL_VALIDATE_INTERNAL_H
#define KEL_VALIDATE_INTERNAL_H

#include "kel_logger.h"

// 0 when path names a directory; otherwise logs
// "Error : in validate_dir, <path> is not a directory" (Error and Trace) and
// returns 1.
int validate_dir(const char *path, kel_logger *logger);

// Replaces every from by to, in place. A null text is left alone.
void replace_chars(char *text, char from, char to);

// Backslashes become "/", then one trailing "/" is removed, in place.
void convert_path(char *path);

#endif  // KEL_VALIDATE_INTERNAL_H
