// Small text helpers shared by the property table, the accessors, the
// logger, the classpath and the adapter. Locale-independent: configuration
// files are read the same way whatever locale the host process runs in.
#ifndef KEL_STRINGS_INTERNAL_H
#define KEL_STRINGS_INTERNAL_H

#include <cstdlib>
#include <cstring>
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

// A malloc'd copy of text with its terminating zero, for callers that free
// it with free(); null when out of memory.
inline char *heap_copy(std::string_view text) {
  auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace kel::text

#endif  // KEL_STRINGS_INTERNAL_H
