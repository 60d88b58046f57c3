// Small text helpers shared by the property table, the accessors and the
// logger. Locale-independent: configuration files are read the same way
// whatever locale the host process runs in.
#ifndef KEL_STRINGS_INTERNAL_H
#define KEL_STRINGS_INTERNAL_H

#include <string_view>

namespace kel::text {

// What isspace accepts in the C locale.
inline constexpr std::string_view kSpaces = " \t\n\v\f\r";
// One of kSpaces: blank, or tab to carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kel::text

#endif  // KEL_STRINGS_INTERNAL_H
