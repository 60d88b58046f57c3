// The level-text parser on arbitrary text: a failure always leaves mask 0,
// a success only level bits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "kel_logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = nsfuzz::as_text(data, size);
  int mask = -1;
  const int rc = kelu_parse_loglevels(text.data(), &mask);
  if (rc != 0 && mask != 0) std::abort();
  if (rc == 0 && (mask & ~KEL_LOG_ALL) != 0) std::abort();
  return 0;
}
