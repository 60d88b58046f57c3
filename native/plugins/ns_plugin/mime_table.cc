// The MIME table: every extension of every "type=T exts=A,B" line of the
// server's "mime.types", in file order, each mapped to its line's type.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "handles.h"
#include "ns_plugin_internal.h"
#include "strings_internal.h"
#include "translation_tables.h"

namespace ns_adapter {
namespace {

constexpr std::string_view kSeparators = " \n\t\r=,";
// Lines go through a 2048-byte buffer with a read limit of 2047 bytes; a
// longer line is read in parts, each taken as a line of its own.
constexpr int kLineBufferSize = 2048;
constexpr int kLineReadLimit = 2047;

using File = kel::FileHandle;
using kel::text::heap_copy;

// A line that gives entries: "type", the type, "exts", then the extensions.
// Returns the type and leaves tokens at the first extension; an empty view
// when the line gives none.
std::string_view qualifying_type(MimeTokens &tokens) {
  if (tokens.next() != "type") return {};
  const std::string_view type = tokens.next();
  if (type.empty() || tokens.next() != "exts") return {};
  return type;
}

template <typename Fn>
void for_each_line(std::FILE *file, Fn &&fn) {
  char line[kLineBufferSize];
  while (std::fgets(line, kLineReadLimit, file) != nullptr) {
    if (!fn(std::string_view(line))) return;
  }
}

int count_entries(std::FILE *file) {
  int count = 0;
  for_each_line(file, [&](std::string_view line) {
    MimeTokens tokens(line);
    if (!qualifying_type(tokens).empty())
      while (!tokens.next().empty()) ++count;
    return true;
  });
  return count;
}

// Fills up to table.count entries; on a failed copy the table ends with the
// entries made so far.
void fill_entries(std::FILE *file, kel_trans_table &table) {
  const int capacity = table.count;
  int index = 0;
  for_each_line(file, [&](std::string_view line) {
    MimeTokens tokens(line);
    const std::string_view type = qualifying_type(tokens);
    if (type.empty()) return true;
    char *type_copy = nullptr;  // one copy shared by the line's extensions
    for (std::string_view ext = tokens.next(); !ext.empty() && index < capacity;
         ext = tokens.next()) {
      if (type_copy == nullptr) type_copy = heap_copy(type);
      char *ext_copy = heap_copy(ext);
      if (type_copy == nullptr || ext_copy == nullptr) {
        std::free(ext_copy);
        if (index == 0 || table.values[index - 1] != type_copy) std::free(type_copy);
        table.count = index;
        return false;
      }
      table.keys[index] = ext_copy;
      table.values[index] = type_copy;
      ++index;
    }
    return index < capacity;
  });
  table.count = index;
}

}  // namespace

std::string_view MimeTokens::next() {
  const std::size_t start = rest_.find_first_not_of(kSeparators);
  if (start == std::string_view::npos) {
    rest_ = {};
    return {};
  }
  rest_.remove_prefix(start);
  const std::size_t end = std::min(rest_.find_first_of(kSeparators), rest_.size());
  const std::string_view token = rest_.substr(0, end);
  rest_.remove_prefix(end);
  return token;
}

int add_mime_data_from(kel_init_data *init, const char *path) {
  if (init == nullptr || path == nullptr) return 0;
  int count = 0;
  {
    File file(std::fopen(path, "r"));
    if (!file) return 0;
    count = count_entries(file.get());
  }
  kel_trans_data &mime = init->mime_data;
  mime.valid = 0;
  mime.reserved = 0;
  mime.table = nullptr;
  if (count == 0) return 1;

  File file(std::fopen(path, "r"));
  if (!file) return 0;
  auto *table = static_cast<kel_trans_table *>(std::calloc(1, sizeof(kel_trans_table)));
  mime.table = table;
  if (table == nullptr) return 1;
  table->reserved = 0;
  table->keys = static_cast<char **>(std::malloc(sizeof(char *) * count));
  table->values = static_cast<char **>(std::malloc(sizeof(char *) * count));
  if (table->keys == nullptr || table->values == nullptr) return 1;
  table->count = count;
  mime.valid = 1;
  fill_entries(file.get(), *table);
  return 1;
}

void release_trans_table(kel_trans_table *table) {
  if (table == nullptr) return;
  for (int i = 0; i < table->count; ++i) {
    std::free(table->keys[i]);
    if (i == 0 || table->values[i] != table->values[i - 1]) std::free(table->values[i]);
  }
  std::free(table->keys);
  std::free(table->values);
  std::free(table);
}

}  // namespace ns_adapter

extern "C" int ns_add_mime_data(kel_init_data *init) {
  return ns_adapter::add_mime_data_from(init, "mime.types");
}
