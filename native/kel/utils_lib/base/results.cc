/*
 * Emits the one wrong-input error line the library's checks share.
 */
#include "results.h"

namespace kel {

void log_wrong_input(const char *function, kel_logger *logger) {
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : wrong input to %s\n", function);
}

}  // namespace kel
