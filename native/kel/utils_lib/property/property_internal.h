// Pieces of the property table shared inside the library and with its tests:
// the line parser (kept apart from file reading so tests can feed strings),
// table growth and appending, and the lookup every accessor is built on.
#ifndef KEL_PROPERTY_INTERNAL_H
#define KEL_PROPERTY_INTERNAL_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "property.h"

namespace kel::props {

// The longest piece of a property file parsed as one line: longer physical
// lines are parsed as several lines of at most this many characters, as
// fgets with a buffer of kLineChars + 1 bytes gives them.
inline constexpr int kLineChars = 2048;
// Slots added each time the table grows.
inline constexpr int kGrowthSlots = 100;

struct Entry {
  std::string_view key;
  std::string_view value;
};

// One line as read from a file: the first '#' ends its content, blank, tab,
// newline, vertical tab, form feed and carriage return are trimmed at both
// ends, the first '=' splits key from value. No entry for an empty line, a
// line without '=' or an empty value; the key may be empty.
std::optional<Entry> parse_line(std::string_view line);

// The same reading, telling why a line defines nothing.
enum class LineKind {
  kBlank,       // empty, blanks or a comment only
  kNoEquals,    // text without '='
  kEmptyValue,  // key= (entry.key is set)
  kEntry,       // entry holds key and value
};
struct ParsedLine {
  LineKind kind;
  Entry entry;
};
ParsedLine read_line(std::string_view line);

// A value read as get_int_property reads it: a trailing k/K or m/M multiplies
// by 1024 or 1048576, then a decimal number as "%d" reads it, the rest
// ignored. value is what the accessor returns (the product wraps to 32 bits);
// exact tells whether the product as written fits a signed 32-bit number.
// Nothing when no number can be read.
struct IntReading {
  std::int32_t value;
  bool exact;
};
std::optional<IntReading> read_int(std::string_view text);

// Grows the arrays by kGrowthSlots when fewer than two slots are free, so
// both always end in a null slot. False when an allocation fails.
bool realloc_props(props_t *table);

// Grows the table if needed and appends copies of key and value. False when
// an allocation fails; the table is then unchanged.
bool append_entry(props_t *table, std::string_view key, std::string_view value);

// The value of the first entry whose key equals key, or null. Traced.
const char *get_property(const props_t *table, const char *key, kel_logger *logger);

// The value of the first entry of every key in the table, found in one pass;
// nothing when memory runs out. Views into the table: valid while it is not
// changed.
using FirstValues = std::unordered_map<std::string_view, const char *>;
std::optional<FirstValues> first_values(const props_t *table);

// A new, empty table (no slots yet), or null.
props_t *new_table();

}  // namespace kel::props

#endif  // KEL_PROPERTY_INTERNAL_H
