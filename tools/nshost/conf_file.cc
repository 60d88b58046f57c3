/*
 * Parses the text of magnus.conf and obj.conf. LogicalLines first turns the text into numbered
 * directive lines. SplitKeyword then separates the keyword, and ParseParams turns the name=value
 * list into a Directive. ParseMagnusConf maps keywords onto MagnusConf fields or onto the server
 * settings table, while ParseObjConf groups directives between <Object> and </Object> tags.
 * Parsing stops at the first bad line and puts "file:line: " before the message.
 */
#include "conf_file.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "server_settings.h"

namespace nshost {
namespace {

// '\r' counts as a blank, so CRLF line ends trim away like trailing spaces.
constexpr std::string_view kBlanks = " \t\r";

std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// One directive as written, continuation lines joined.
struct LogicalLine {
  std::string text;
  int line = 0;
};

// Splits a file into logical lines: comments and blank lines dropped, lines
// starting with a blank appended to the one before.
std::vector<LogicalLine> LogicalLines(std::string_view text) {
  std::vector<LogicalLine> lines;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A last line without '\n' is still taken. A final '\n' leaves the text empty and ends the
    // loop without adding an empty line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    const std::string_view content = TrimBlanks(raw);
    if (content.empty() || content.front() == '#') continue;
    // Tested on raw rather than content, because trimming removes the leading blank; raw cannot be
    // empty here, since content is not.
    const bool continues = raw.front() == ' ' || raw.front() == '\t';
    if (continues && !lines.empty()) {
      lines.back().text.append(" ").append(content);
    } else {
      lines.push_back({std::string(content), number});
    }
  }
  return lines;
}

std::string Where(std::string_view file, int line) {
  return std::string(file) + ":" + std::to_string(line) + ": ";
}

// Splits "Keyword rest" at the first blank.
std::pair<std::string_view, std::string_view> SplitKeyword(std::string_view text) {
  const auto blank = text.find_first_of(kBlanks);
  // "Port 80" gives {"Port", "80"}; a bare "MaxRqHeaders" gives an empty rest.
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), TrimBlanks(text.substr(blank))};
}

std::optional<int> ParseInt(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed as an int, so "80x" and " 80" fail, and so does a value beyond
  // int's range.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<Directive> ParseDirective(std::string_view keyword, std::string_view rest,
                                        int line, std::string_view file,
                                        std::string *error) {
  std::string why;
  auto params = ParseParams(rest, &why);
  if (!params) {
    *error = Where(file, line) + why;
    return std::nullopt;
  }
  Directive directive{std::string(keyword), std::move(*params), line};
  // A directive without fn is refused here, both for Init and for obj.conf lines.
  if (directive.find("fn") == nullptr) {
    *error = Where(file, line) + std::string(keyword) + " without fn";
    return std::nullopt;
  }
  return directive;
}

}  // namespace

const std::string *Directive::find(std::string_view name) const {
  for (const auto &[key, value] : params) {
    // When a name repeats, the first one written wins.
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<ParamList> ParseParams(std::string_view text, std::string *error) {
  ParamList params;
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos) ++i;
  };
  for (skip_blanks(); i < text.size(); skip_blanks()) {
    const auto eq = text.find('=', i);
    const auto blank = text.find_first_of(kBlanks, i);
    // A name must reach '=' before any blank, so "fn" and "fn =x" both fail here.
    if (eq == std::string_view::npos || (blank != std::string_view::npos && blank < eq)) {
      *error = "expected name=value at \"" + std::string(text.substr(i)) + "\"";
      return std::nullopt;
    }
    if (eq == i) {
      *error = "parameter without a name";
      return std::nullopt;
    }
    std::string name(text.substr(i, eq - i));
    i = eq + 1;
    std::string value;
    // Quoted values have no escapes and end at the next '"'. They can hold blanks but not quotes,
    // and e="" gives an empty value.
    if (i < text.size() && text[i] == '"') {
      const auto close = text.find('"', i + 1);
      if (close == std::string_view::npos) {
        *error = "unterminated quote in the value of " + name;
        return std::nullopt;
      }
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      // A bare value runs to the next blank or to the end of the text; "x=" at the end gives an
      // empty value.
      const auto end = text.find_first_of(kBlanks, i);
      value = text.substr(i, end == std::string_view::npos ? text.size() - i : end - i);
      i = end == std::string_view::npos ? text.size() : end;
    }
    params.emplace_back(std::move(name), std::move(value));
  }
  return params;
}

std::optional<MagnusConf> ParseMagnusConf(std::string_view text, std::string *error) {
  constexpr std::string_view kFile = "magnus.conf";
  MagnusConf conf;
  for (const auto &[line_text, line] : LogicalLines(text)) {
    const auto [keyword, rest] = SplitKeyword(line_text);
    // Init is handled before the empty-value check, so a bare "Init" has an empty parameter list
    // and fails with "Init without fn".
    if (keyword == "Init") {
      auto directive = ParseDirective(keyword, rest, line, kFile, error);
      if (!directive) return std::nullopt;
      conf.inits.push_back(std::move(*directive));
      continue;
    }
    // This check runs before the keyword lookup, so an unknown keyword with nothing after it is
    // reported as needing a value.
    if (rest.empty()) {
      *error = Where(kFile, line) + std::string(keyword) + " needs a value";
      return std::nullopt;
    }
    // Keywords are case-sensitive, and a later line overwrites an earlier one for the same
    // keyword.
    if (keyword == "ServerName") {
      conf.server_name = rest;
    } else if (keyword == "Address") {
      conf.address = rest;
    } else if (keyword == "ErrorLog") {
      conf.error_log = rest;
    } else if (keyword == "Port") {
      const auto value = ParseInt(rest, 0, 65535);
      if (!value) {
        *error = Where(kFile, line) + "Port out of range: " + std::string(rest);
        return std::nullopt;
      }
      conf.port = *value;
    } else if (const ServerSetting *setting = FindServerSetting(keyword)) {
      std::string why;
      if (!ApplyServerSetting(*setting, rest, &conf.server, &why)) {
        *error = Where(kFile, line) + why;
        return std::nullopt;
      }
    } else {
      *error = Where(kFile, line) + "unknown directive " + std::string(keyword);
      return std::nullopt;
    }
  }
  return conf;
}

std::optional<std::vector<ServerObject>> ParseObjConf(std::string_view text,
                                                      std::string *error) {
  constexpr std::string_view kFile = "obj.conf";
  std::vector<ServerObject> objects;
  bool open = false;
  int open_line = 0;
  for (const auto &[line_text, line] : LogicalLines(text)) {
    const std::string_view view = line_text;
    // Objects may not nest. open_line keeps the line where the current object started, for the
    // message about an unclosed object.
    if (view.starts_with("<Object")) {
      if (open || !view.ends_with(">")) {
        *error = Where(kFile, line) + (open ? "nested <Object>" : "expected '>'");
        return std::nullopt;
      }
      // Drops "<Object" (7 characters) and the final '>'. "<Object name=a>", 15 characters long,
      // leaves " name=a".
      auto params = ParseParams(view.substr(7, view.size() - 8), error);
      if (!params) {
        *error = Where(kFile, line) + *error;
        return std::nullopt;
      }
      ServerObject object;
      for (auto &[name, value] : *params) {
        // Only name is kept. Other parameters are ignored, and a repeated name leaves the last
        // value.
        if (name == "name") object.name = value;
      }
      objects.push_back(std::move(object));
      open = true;
      open_line = line;
      continue;
    }
    if (view == "</Object>") {
      if (!open) {
        *error = Where(kFile, line) + "</Object> without <Object>";
        return std::nullopt;
      }
      open = false;
      continue;
    }
    if (!open) {
      *error = Where(kFile, line) + "directive outside <Object>";
      return std::nullopt;
    }
    const auto [keyword, rest] = SplitKeyword(view);
    auto directive = ParseDirective(keyword, rest, line, kFile, error);
    if (!directive) return std::nullopt;
    // back() exists here, because open is set only after an object has been pushed.
    objects.back().directives.push_back(std::move(*directive));
  }
  if (open) {
    *error = Where(kFile, open_line) + "<Object> without </Object>";
    return std::nullopt;
  }
  return objects;
}

std::optional<std::string> ReadTextFile(const std::string &path) {
  // Binary mode keeps the bytes as stored; a trailing '\r' is trimmed later as a blank.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace nshost
