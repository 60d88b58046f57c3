/*
 * Replays the property reader over the file to find where it reads something other than what was
 * written. LineReader yields pieces of at most kLineChars, and read_line parses each piece. A
 * piece whose raw text lacks a trailing newline was cut, so the next piece continues the same
 * physical line. line and column follow physical positions across those pieces. A map of first
 * definitions catches repeated keys. Each finding logs one Warning and adds to the returned count.
 */
#include "reader_report.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "line_reader_internal.h"
#include "property_internal.h"
#include "strings_internal.h"

namespace bootcheck {
namespace {

using kel::props::LineKind;

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

std::string text_of(std::string_view view) { return std::string(view); }

// "key=value" for an entry, "nothing" for a piece that defines none.
std::string defines(const kel::props::ParsedLine &parsed) {
  if (parsed.kind != LineKind::kEntry) return "nothing";
  return text_of(parsed.entry.key) + "=" + text_of(parsed.entry.value);
}

bool only_spaces(std::string_view text) {
  return text.find_first_not_of(kel::text::kSpaces) == std::string_view::npos;
}

}  // namespace

int report_reading(const char *path, kel_logger *logger) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
  // An unreadable file, or a reader that fails to start, gives 0 without a message.
  if (!file) return 0;
  kel::text::LineReader lines(file.get(), kel::props::kLineChars);
  if (!lines.ok()) return 0;

  int warnings = 0;
  std::unordered_map<std::string, int> first_line;  // key -> line of its first definition
  int line = 1;
  // Stays 0 on a line's first piece; after a cut it is the position the next piece starts from.
  std::size_t column = 0;  // characters of this line in earlier pieces
  while (const auto piece = lines.next()) {
    const std::string_view raw = lines.raw();
    const auto parsed = kel::props::read_line(*piece);
    const auto key = text_of(parsed.entry.key);

    // A continuation holding only spaces is not reported. For example, a 10-character piece
    // without '\n' followed by a raw piece "abcd\n" gives "cut after 10; characters 11 to 14".
    if (column > 0 && !only_spaces(raw)) {
      const std::size_t last = column + raw.size() - (raw.back() == '\n' ? 1 : 0);
      ++warnings;
      kel_log(logger, KEL_LOG_WARNING,
              "Line %d is cut after %zu characters; characters %zu to %zu are read as another "
              "line, which defines %s\n",
              line, column, column + 1, last, defines(parsed).c_str());
    }
    // A piece shorter than its raw text means a NUL ended it; the NUL sits at column + piece size
    // + 1.
    if (piece->size() < raw.size()) {
      ++warnings;
      kel_log(logger, KEL_LOG_WARNING,
              "Line %d holds a NUL byte at character %zu; the reader ignores it and what "
              "follows, so the line defines %s\n",
              line, column + piece->size() + 1, defines(parsed).c_str());
    } else if (column == 0 && parsed.kind == LineKind::kNoEquals) {
      ++warnings;
      kel_log(logger, KEL_LOG_WARNING, "Line %d is dropped: it has no '='\n", line);
    } else if (column == 0 && parsed.kind == LineKind::kEmptyValue) {
      ++warnings;
      kel_log(logger, KEL_LOG_WARNING, "Line %d is dropped: the value of %s is empty%s\n", line,
              key.c_str(),
              piece->find('#') != std::string_view::npos ? " (a '#' starts a comment)" : "");
    }

    if (parsed.kind == LineKind::kEntry) {
      // try_emplace keeps the line of the first definition, so a third definition still points
      // back to the first.
      const auto [first, added] = first_line.try_emplace(key, line);
      if (!added) {
        ++warnings;
        kel_log(logger, KEL_LOG_WARNING,
                "Line %d defines %s again; the first definition, on line %d, wins\n", line,
                key.c_str(), first->second);
      }
      const auto number = kel::props::read_int(parsed.entry.value);
      // Values that do not read as numbers give nothing. Only a number that read_int marks inexact
      // is reported, with the value it wrapped to.
      if (number && !number->exact) {
        ++warnings;
        kel_log(logger, KEL_LOG_WARNING,
                "Line %d: %s=%s lies outside the 32-bit range; read as a number it gives %d\n",
                line, key.c_str(), text_of(parsed.entry.value).c_str(), number->value);
      }
    }

    // Only a newline ends the physical line; otherwise the raw length is added to column for the
    // next piece.
    if (raw.back() == '\n') {
      ++line;
      column = 0;
    } else {
      column += raw.size();
    }
  }
  return warnings;
}

}  // namespace bootcheck
