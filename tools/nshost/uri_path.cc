/*
 * Decodes percent escapes in a request path, then refuses any path whose decoded form has a ".."
 * segment, which catches escaped dots too.
 */
#include "uri_path.h"

namespace nshost {
namespace {

// Returns -1 for a non-hex digit, which DecodeUriPath treats as a malformed escape.
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool HasDotDotSegment(std::string_view path) {
  std::size_t start = 0;
  // Compares whole segments between slashes: "/a/.." gives "", "a", ".." and matches, while "a..b"
  // does not.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(start, end - start) == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> DecodeUriPath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // An escape needs two more characters: for "/a%4" (size 4) i is 2 and i + 2 is 4, so it is
    // refused.
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = HexValue(path[i + 1]);
    const int low = HexValue(path[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // A decoded %2F becomes a real slash and splits segments in the check below.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (HasDotDotSegment(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace nshost
