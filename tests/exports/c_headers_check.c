/* Every public header, included from C11: engine-side C code can use them. */
#include "classpath.h"
#include "config.h"
#include "kel_api.h"
#include "kel_logger.h"
#include "kel_records.h"
#include "loadlib.h"
#include "ns_plugin.h"
#include "nsapi.h"
#include "open_se_util.h"
#include "plugins_util.h"
#include "pool.h"
#include "property.h"
#include "validate.h"

int c_headers_check(void);

int c_headers_check(void) {
  kel_logger logger = {1, 0, KEL_LOG_ERROR, 0, 0};
  kel_service_stub stub;
  /* A props_t declared only to show the type is complete in C. */
  props_t table = {0, 0, 0, 0, 0};
  stub.common.version = 1;
  (void)table;
  /* Returns 0 only when kel_log returns 0 for a trace message on this error-level logger and the
     version reads 1. */
  return kel_log(&logger, KEL_LOG_TRACE, "%s", "nothing takes this") == 0 &&
                 stub.common.version == 1
             ? 0
             : 1;
}
