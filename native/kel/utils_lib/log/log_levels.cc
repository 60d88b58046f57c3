// Level texts such as "ERROR|INFORM" turned into level masks.
#include <cstring>
#include <string_view>

#include "kel_logger.h"
#include "logger_internal.h"
#include "results.h"
#include "strings_internal.h"

using kel::Status;
using kel::to_c;

// Splits text in place with strtok_r, so the caller's buffer is changed. A null mask fails, and a
// null or empty text gives mask 0 with success.
extern "C" int kelu_parse_loglevels(char *text, int *mask) {
  if (mask == nullptr) return to_c(Status::kFailed);
  *mask = 0;
  if (text == nullptr || *text == '\0') return to_c(Status::kOk);

  char *rest = nullptr;
  char *token = strtok_r(text, " |,\n", &rest);
  // A text made only of separators, such as "|, |", has no token and fails.
  if (token == nullptr) return to_c(Status::kFailed);
  for (; token != nullptr; token = strtok_r(nullptr, " |,\n", &rest)) {
    int bit = 0;
    for (const auto &level : kel::log::kLevels) {
      // Names are compared ignoring case, so "trace|Error" gives 1|8 = 9.
      if (kel::text::equals_ignoring_case(token, level.config_name)) bit = level.bit;
    }
    // One unknown name resets the mask to 0 and fails the whole text, even after earlier names
    // matched.
    if (bit == 0) {
      *mask = 0;
      return to_c(Status::kFailed);
    }
    *mask |= bit;
  }
  return to_c(Status::kOk);
}
