// Level texts such as "ERROR|INFORM" turned into level masks.
#include <cstring>
#include <string_view>

#include "kel_logger.h"
#include "logger_internal.h"
#include "strings_internal.h"

extern "C" int kelu_parse_loglevels(char *text, int *mask) {
  if (mask == nullptr) return 1;
  *mask = 0;
  if (text == nullptr || *text == '\0') return 0;

  char *rest = nullptr;
  char *token = strtok_r(text, " |,\n", &rest);
  if (token == nullptr) return 1;
  for (; token != nullptr; token = strtok_r(nullptr, " |,\n", &rest)) {
    int bit = 0;
    for (const auto &level : kel::log::kLevels) {
      if (kel::text::equals_ignoring_case(token, level.config_name)) bit = level.bit;
    }
    if (bit == 0) {
      *mask = 0;
      return 1;
    }
    *mask |= bit;
  }
  return 0;
}
