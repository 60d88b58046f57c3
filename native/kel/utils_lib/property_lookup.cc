// Typed lookups over the property table. They only read the table, so any
// number of threads may call them on a table that is no longer changed.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "kel_logger.h"
#include "property.h"
#include "property_internal.h"
#include "strings_internal.h"

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads "%d" style: leading whitespace, optional sign, decimal digits, the
// rest ignored. Digits accumulate modulo 2^32, so an oversized number wraps
// the way 32-bit two's complement arithmetic does instead of overflowing.
bool read_decimal(std::string_view text, std::uint32_t &out) {
  std::size_t at = text.find_first_not_of(kel::text::kSpaces);
  if (at == std::string_view::npos) return false;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  if (at == text.size() || !is_digit(text[at])) return false;
  std::uint32_t number = 0;
  for (; at < text.size() && is_digit(text[at]); ++at)
    number = number * 10U + static_cast<std::uint32_t>(text[at] - '0');
  out = negative ? 0U - number : number;
  return true;
}

std::uint32_t multiplier_of(char last) {
  switch (last) {
    case 'k':
    case 'K':
      return 1024U;
    case 'm':
    case 'M':
      return 1048576U;
    default:
      return 1U;
  }
}

}  // namespace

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
  std::string_view text(value);
  const std::uint32_t multiplier = multiplier_of(text.back());
  if (multiplier != 1U) text.remove_suffix(1);
  std::uint32_t number = 0;
  if (!read_decimal(text, number)) return def;
  // The product wraps modulo 2^32 and converts back like a 32-bit int.
  return static_cast<std::int32_t>(number * multiplier);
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
