// Text from a request written into an HTML page: escaped, so that a header
// value such as Host can add no markup or script to the page.
#ifndef SAMPLE_ENGINE_HTML_H
#define SAMPLE_ENGINE_HTML_H

#include <string>
#include <string_view>

namespace sample {

// text with &, <, >, " and ' replaced by their character references; fit for
// element content and for quoted attribute values.
inline std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace sample

#endif  // SAMPLE_ENGINE_HTML_H
