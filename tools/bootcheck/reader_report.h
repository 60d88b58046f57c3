// What the property reader makes of a bootstrap file where that may differ
// from what its author wrote: lines it cuts, lines it drops, numbers it
// wraps and keys it sees twice. The reader itself says nothing of these (the
// plug-in and the engines rely on it as it is); bootcheck tells.
#ifndef BOOTCHECK_READER_REPORT_H
#define BOOTCHECK_READER_REPORT_H

#include "kel_logger.h"

namespace bootcheck {

// Reads the file at path piece by piece exactly as load_properties does and
// logs one Warning for each of these, in file order (lines and characters
// counted from 1):
//   "Line %d is cut after %zu characters; characters %zu to %zu are read as
//    another line, which defines %s" (key=value, or "nothing")
//   "Line %d holds a NUL byte at character %zu; the reader ignores it and
//    what follows, so the line defines %s"
//   "Line %d is dropped: it has no '='"
//   "Line %d is dropped: the value of %s is empty"
//    (with " (a '#' starts a comment)" when the line holds one)
//   "Line %d: %s=%s lies outside the 32-bit range; read as a number it gives %d"
//   "Line %d defines %s again; the first definition, on line %d, wins"
// Returns the number of warnings, whatever the logger takes. A file that
// cannot be read gives 0 and no message: loading it reports that.
int report_reading(const char *path, kel_logger *logger);

}  // namespace bootcheck

#endif  // BOOTCHECK_READER_REPORT_H
