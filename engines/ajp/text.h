// Small text helpers shared by the engine's pieces.
#ifndef AJP_TEXT_H
#define AJP_TEXT_H

#include <cstddef>
#include <string_view>

namespace ajp {

inline constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// ASCII comparison without case (header names, setting words, routes),
// whatever the locale.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace ajp

#endif  // AJP_TEXT_H
