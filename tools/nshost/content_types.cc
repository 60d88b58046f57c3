/*
 * Builds a map from file extension to content type out of mime.types text, and answers lookups
 * against it. Parse splits the text into lines and each line into tokens. It keeps only lines
 * shaped type, T, exts, E..., and records each E in lower case. TypeOf lower-cases a file name's
 * extension and looks it up, giving the fallback when it is absent.
 */
#include "content_types.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace nshost {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return lower;
}

std::vector<std::string_view> Tokens(std::string_view line) {
  constexpr std::string_view kSeparators = " \t\r=,";
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  // Runs of separators are skipped, so no token is ever empty: "type=text/html exts=htm,html\r"
  // yields type, text/html, exts, htm, html.
  while ((i = line.find_first_not_of(kSeparators, i)) != std::string_view::npos) {
    const std::size_t end = line.find_first_of(kSeparators, i);
    tokens.push_back(line.substr(i, end - i));
    if (end == std::string_view::npos) break;
    i = end;
  }
  return tokens;
}

}  // namespace

ContentTypes ContentTypes::Parse(std::string_view text) {
  ContentTypes table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const auto tokens = Tokens(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (tokens.size() < 4 || tokens[0] != "type" || tokens[2] != "exts") continue;
    for (std::size_t i = 3; i < tokens.size(); ++i) {
      // try_emplace leaves an existing key alone, so the first type given for an extension wins;
      // the type is copied out of the text into the map.
      table.types_.try_emplace(Lower(tokens[i]), tokens[1]);
    }
  }
  return table;
}

std::string_view ContentTypes::TypeOf(std::string_view file_name, std::string_view fallback) const {
  const std::size_t slash = file_name.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return fallback;
  // Only the last path segment is searched, so "/a.b/readme" has no extension. "file." looks up an
  // empty key, which Parse never stores.
  const auto found = types_.find(Lower(base.substr(dot + 1)));
  return found == types_.end() ? fallback : std::string_view(found->second);
}

}  // namespace nshost
