// Typed lookups over the property table. They only read the table, so any
// number of threads may call them on a table that is no longer changed.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "kel_logger.h"
#include "property.h"
#include "property_internal.h"
#include "strings_internal.h"

extern "C" const char *get_string_property(const props_t *properties, const char *key,
                                           const char *def, kel_logger *logger) {
  const char *value = kel::props::get_property(properties, key, logger);
  return value != nullptr ? value : def;
}

extern "C" int get_boolean_property(const props_t *properties, const char *key, int def,
                                    kel_logger *logger) {
  const char *value = kel::props::get_property(properties, key, logger);
  if (value == nullptr) return def;
  const std::string_view text(value);
  return text == "1" || kel::text::equals_ignoring_case(text, "true") ? 1 : 0;
}

extern "C" int get_int_property(const props_t *properties, const char *key, int def,
                                kel_logger *logger) {
  const char *value = kel::props::get_property(properties, key, logger);
  if (value == nullptr || *value == '\0') return def;
  const auto number = kel::props::read_int(value);
  return number ? number->value : def;
}

extern "C" double get_double_property(const props_t *properties, const char *key, double def,
                                      kel_logger *logger) {
  const char *value = kel::props::get_property(properties, key, logger);
  if (value == nullptr) return def;
  // Deliberately single precision: "0.1" gives 0.100000001490116.
  float number = 0.0F;
  if (std::sscanf(value, "%f", &number) != 1) return def;
  return static_cast<double>(number);
}
