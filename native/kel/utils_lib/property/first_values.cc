// The first value of every key of a table in one pass: what a lookup of each
// key would give, without a scan of the table per key. Holds no state, so a
// checker may compile it in beside the shared library.
#include <new>

#include "property_internal.h"

namespace kel::props {

std::optional<FirstValues> first_values(const props_t *table) {
  try {
    FirstValues first;
    if (table->keys == nullptr) return first;
    first.reserve(static_cast<std::size_t>(table->count));
    for (int i = 0; table->keys[i] != nullptr; ++i)
      first.try_emplace(table->keys[i], table->values[i]);
    return first;
  } catch (const std::bad_alloc &) {
    return std::nullopt;
  }
}

}  // namespace kel::props
