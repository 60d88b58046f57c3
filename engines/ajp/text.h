// Small text helpers shared by the engine's pieces.
#ifndef AJP_TEXT_H
#define AJP_TEXT_H

#include <cctype>
#include <cstddef>
#include <string_view>

namespace ajp {

// ASCII comparison without case (header names, setting words, routes).
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace ajp

#endif  // AJP_TEXT_H
