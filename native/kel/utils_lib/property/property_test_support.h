// For tests: a property table built from lines as a file would hold them,
// destroyed with the test.
#ifndef KEL_PROPERTY_TEST_SUPPORT_H
#define KEL_PROPERTY_TEST_SUPPORT_H

#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "property.h"
#include "property_internal.h"

namespace kel::props {

class Table {
 public:
  Table(std::initializer_list<std::string_view> lines) : table_(new_table()) {
    if (table_ == nullptr || !realloc_props(table_)) throw std::bad_alloc();
    for (auto line : lines) add(line);
  }
  ~Table() { destroy_properties(table_, nullptr); }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  // Parses line as the file reader does; a line that defines nothing adds nothing.
  void add(std::string_view line) {
    const auto entry = parse_line(line);
    if (entry && !append_entry(table_, entry->key, entry->value)) throw std::bad_alloc();
  }
  props_t *get() const { return table_; }
  operator props_t *() const { return table_; }

 private:
  props_t *table_;
};

}  // namespace kel::props

#endif  // KEL_PROPERTY_TEST_SUPPORT_H
