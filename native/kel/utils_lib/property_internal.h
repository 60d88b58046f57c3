// Pieces of the property table shared inside the library and with its tests:
// the line parser (kept apart from file reading so tests can feed strings),
// table growth and appending, and the lookup every accessor is built on.
#ifndef KEL_PROPERTY_INTERNAL_H
#define KEL_PROPERTY_INTERNAL_H

#include <optional>
#include <string_view>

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

// Grows the arrays by kGrowthSlots when fewer than two slots are free, so
// both always end in a null slot. False when an allocation fails.
bool realloc_props(props_t *table);

// Grows the table if needed and appends copies of key and value. False when
// an allocation fails; the table is then unchanged.
bool append_entry(props_t *table, std::string_view key, std::string_view value);

// The value of the first entry whose key equals key, or null. Traced.
const char *get_property(const props_t *table, const char *key, kel_logger *logger);

// A new, empty table (no slots yet), or null.
props_t *new_table();

}  // namespace kel::props

#endif  // KEL_PROPERTY_INTERNAL_H
