// A module for load-modules tests: two NSAPI-shaped functions.
#include "nsapi.h"

// Exported with C linkage so load-modules can find it by its plain name.
extern "C" __attribute__((visibility("default"))) int module_proceed(pblock *, Session *,
                                                                     Request *) {
  return REQ_PROCEED;
}

// Returns a fixed 42, which RunInits accepts because only REQ_ABORTED fails.
extern "C" __attribute__((visibility("default"))) int module_answer(pblock *, Session *,
                                                                    Request *) {
  return 42;
}
