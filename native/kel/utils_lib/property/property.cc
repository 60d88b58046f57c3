// The property table: parallel arrays of private key and value copies in
// file order, grown in steps of 100 slots, always ending in a null slot.
#include "property.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "handles.h"
#include "kel_logger.h"
#include "line_reader_internal.h"
#include "property_internal.h"
#include "strings_internal.h"

namespace kel::props {
namespace {

// Messages of the table go only to a logger whose own mask takes them; the
// chain behind it is not consulted.
bool own_mask_has(const kel_logger *logger, int level) {
  return logger != nullptr && (logger->level_mask & level) != 0;
}

void free_table(props_t *table) {
  for (auto *array : {table->values, table->keys}) {
    if (array == nullptr) continue;
    for (char **slot = array; *slot != nullptr; ++slot) std::free(*slot);
    std::free(array);
  }
  std::free(table);
}

struct TableDeleter {
  void operator()(props_t *table) const { free_table(table); }
};
using TablePtr = std::unique_ptr<props_t, TableDeleter>;

}  // namespace

namespace {

// Changes an array to `slots` entries with realloc, the new slots zeroed.
// False, the array unchanged, when realloc refuses.
bool resize_slots(char **&array, int old_slots, int slots) {
  const auto bytes = static_cast<std::size_t>(slots) * sizeof(char *);
  void *resized = std::realloc(static_cast<void *>(array), bytes);
  if (resized == nullptr) return false;
  array = static_cast<char **>(resized);
  std::memset(array + old_slots, 0, static_cast<std::size_t>(slots - old_slots) * sizeof(char *));
  return true;
}

}  // namespace

// realloc extends the arrays in place or, once they are large, remaps them,
// so reading a file of many thousands of lines does not copy them every 100
// entries. Keys first: a refusal leaves capacity no larger than either array.
bool realloc_props(props_t *table) {
  if (table->capacity - table->count >= 2) return true;
  if (table->capacity > std::numeric_limits<int>::max() - kGrowthSlots) return false;
  const int capacity = table->capacity + kGrowthSlots;
  if (!resize_slots(table->keys, table->capacity, capacity) ||
      !resize_slots(table->values, table->capacity, capacity))
    return false;
  table->capacity = capacity;
  return true;
}

bool append_entry(props_t *table, std::string_view key, std::string_view value) {
  if (!realloc_props(table)) return false;
  char *key_copy = kel::text::heap_copy(key);
  char *value_copy = kel::text::heap_copy(value);
  if (key_copy == nullptr || value_copy == nullptr) {
    std::free(key_copy);
    std::free(value_copy);
    return false;
  }
  table->keys[table->count] = key_copy;
  table->values[table->count] = value_copy;
  ++table->count;
  return true;
}

namespace {
// Index of the first entry whose key equals key, or -1.
int find_entry(const props_t *table, const char *key) {
  if (table->keys == nullptr) return -1;
  for (int i = 0; table->keys[i] != nullptr; ++i) {
    if (std::strcmp(table->keys[i], key) == 0) return i;
  }
  return -1;
}
}  // namespace

const char *get_property(const props_t *table, const char *key, kel_logger *logger) {
  if (table == nullptr || key == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "get_property : Error - NULL input\n");
    return nullptr;
  }
  const int at = find_entry(table, key);
  const char *found = at >= 0 ? table->values[at] : nullptr;
  if (own_mask_has(logger, KEL_LOG_TRACE))
    kel_log(logger, KEL_LOG_TRACE, "get_property :  Return %s for %s.\n",
            found != nullptr ? found : "NULL", key);
  return found;
}

props_t *new_table() { return static_cast<props_t *>(std::calloc(1, sizeof(props_t))); }

}  // namespace kel::props

using kel::props::own_mask_has;

extern "C" props_t *load_properties(const char *path, kel_logger *logger) {
  if (path == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "load_properties : Error - NULL file name");
    return nullptr;
  }
  const kel::FileHandle file(std::fopen(path, "r"));
  if (!file) {
    kel_log(logger, KEL_LOG_WARNING, "load_properties : Couldn't find property file %s", path);
    return nullptr;
  }
  if (own_mask_has(logger, KEL_LOG_TRACE))
    kel_log(logger, KEL_LOG_TRACE, "load_properties : Opens property file %s %s", path,
            "- OK -");

  kel::props::TablePtr table(kel::props::new_table());
  // The file in large blocks: reading line by line through stdio cost as
  // much as parsing and storing the entries.
  kel::text::LineReader lines(file.get(), kel::props::kLineChars);
  if (!table || !lines.ok()) return nullptr;
  while (true) {
    if (!kel::props::realloc_props(table.get())) return nullptr;
    const auto line = lines.next();
    if (!line) break;
    const auto entry = kel::props::parse_line(*line);
    if (entry && !kel::props::append_entry(table.get(), entry->key, entry->value))
      return nullptr;
  }
  // A read that fails (a directory, an I/O error) is no end of file: the
  // lines after it were never seen, so the table would be incomplete.
  if (std::ferror(file.get())) {
    kel_log(logger, KEL_LOG_WARNING, "load_properties : Couldn't read property file %s: %s",
            path, std::strerror(errno));
    return nullptr;
  }
  if (own_mask_has(logger, KEL_LOG_TRACE)) {
    kel_log(logger, KEL_LOG_TRACE, "load_properties : Done ...");
    list_properties(table.get(), logger);
  }
  return table.release();
}

extern "C" void destroy_properties(props_t *properties, kel_logger *logger) {
  if (properties == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "destroy_properties : Error - NULL input\n");
    return;
  }
  kel::props::free_table(properties);
  if (own_mask_has(logger, KEL_LOG_TRACE))
    kel_log(logger, KEL_LOG_TRACE, "destroy_properties - Done ...\n");
}

extern "C" char **get_properties(props_t *properties, kel_logger *logger) {
  if (properties == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "get_properties : Error - NULL input\n");
    return nullptr;
  }
  return properties->keys;
}

extern "C" void list_properties(const props_t *properties, kel_logger *logger) {
  if (properties == nullptr || logger == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "list_properties : Error - NULL input\n");
    return;
  }
  if (!own_mask_has(logger, KEL_LOG_INFORM) || properties->keys == nullptr) return;
  // Each entry is listed with the value a lookup of its key gives, and traced
  // as that lookup would be. The first values come from one pass over the
  // table: a lookup per entry made listing a large table quadratic.
  const auto first = kel::props::first_values(properties);
  for (int i = 0; properties->keys[i] != nullptr; ++i) {
    const char *key = properties->keys[i];
    // Every key of the table is in the map; the lookup stands in otherwise.
    const auto found = first ? first->find(key) : kel::props::FirstValues::const_iterator{};
    const char *value = first && found != first->end()
                            ? found->second
                            : get_string_property(properties, key, "", nullptr);
    if (own_mask_has(logger, KEL_LOG_TRACE))
      kel_log(logger, KEL_LOG_TRACE, "get_property :  Return %s for %s.\n", value, key);
    kel_log(logger, KEL_LOG_INFORM, "Property %s = %s\n", key, value);
  }
}

extern "C" char *set_property(props_t *properties, const char *key, const char *value,
                              kel_logger *logger) {
  if (properties == nullptr || key == nullptr || value == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "set_property : Error - NULL input\n");
    return nullptr;
  }
  bool stored = false;
  char *previous = nullptr;
  const int at = kel::props::find_entry(properties, key);
  if (at >= 0) {
    char *copy = kel::text::heap_copy(value);
    if (copy != nullptr) {
      previous = std::exchange(properties->values[at], copy);
      stored = true;
    }
  } else {
    stored = kel::props::append_entry(properties, key, value);
  }
  // Out of memory leaves the table as it was; the result alone cannot say so.
  if (!stored && own_mask_has(logger, KEL_LOG_ERROR))
    kel_log(logger, KEL_LOG_ERROR, "set_property : Error - can not store %s\n", key);
  return previous;
}

extern "C" int create_props_from_dst(props_t **out, const props_t *source,
                                     kel_logger *logger) {
  if (out == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "create_props_from_dst : Error - NULL input\n");
    return 0;
  }
  *out = kel::props::new_table();
  if (*out == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "create_props_from_dst:  malloc failure\n");
    return 0;
  }
  return add_props_from_src_2_dst(*out, source, logger);
}

extern "C" int add_props_from_src_2_dst(props_t *destination, const props_t *source,
                                        kel_logger *logger) {
  if (destination == nullptr || source == nullptr) {
    if (own_mask_has(logger, KEL_LOG_ERROR))
      kel_log(logger, KEL_LOG_ERROR, "add_props_from_src_2_dst : Error - NULL input\n");
    return 0;
  }
  // Counted once: a table added to itself doubles rather than looping.
  const int count = source->count;
  for (int i = 0; i < count; ++i) {
    if (!kel::props::append_entry(destination, source->keys[i], source->values[i])) return 0;
  }
  return 1;
}
