// The checks bootcheck runs, each through the library's own operations so
// that every message is the one the system itself logs.
#ifndef BOOTCHECK_CHECK_H
#define BOOTCHECK_CHECK_H

#include <cstdio>
#include <memory>

#include "kel_logger.h"
#include "handles.h"
#include "property.h"

namespace bootcheck {

using Table = kel::PropertiesHandle;

// Start-up's first steps: load the file, then validate it. table receives
// the loaded table (null when the file cannot be read); the result tells
// whether start-up would go on. Between the two, what the reader did with
// the file is reported (report_reading); reader_warnings receives the count.
bool check_bootstrap(const char *path, kel_logger *logger, Table &table, int &reader_warnings);

// The Java runtime checks of one queue. When they pass, the classpath that
// construction gives for the queue is written to out as one line.
bool check_queue(props_t *table, const char *queue, kel_logger *logger, std::FILE *out);

}  // namespace bootcheck

#endif  // BOOTCHECK_CHECK_H
