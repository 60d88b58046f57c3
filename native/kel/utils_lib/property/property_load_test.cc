// The loader grows its arrays its own way while reading; what it returns
// must look as if the table had grown by 100 slots at a time: capacity the
// smallest multiple of 100 leaving two slots free, every slot past the
// entries null, entries in file order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "line_reader_test_support.h"
#include "property.h"
#include "property_internal.h"
#include "temp_dir.h"

namespace {

struct CapacityCase {
  int entries;
  int capacity;
};

TEST(LoadPropertiesCapacity, EqualsGrowthByHundredSlots) {
  nstest::TempDir dir;
  for (const CapacityCase c : {CapacityCase{0, 100}, CapacityCase{98, 100},
                               CapacityCase{99, 200}, CapacityCase{250, 300},
                               CapacityCase{1598, 1600}, CapacityCase{1599, 1700},
                               CapacityCase{10000, 10100}}) {
    std::string content = "# generated\n\n";
    for (int i = 0; i < c.entries; ++i)
      content += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    props_t *table = load_properties(dir.write("p.properties", content).c_str(), nullptr);
    ASSERT_NE(table, nullptr) << c.entries;
    EXPECT_EQ(table->count, c.entries);
    EXPECT_EQ(table->capacity, c.capacity) << c.entries << " entries";
    for (int i = c.entries; i < table->capacity; ++i) {
      ASSERT_EQ(table->keys[i], nullptr) << c.entries << " entries, slot " << i;
      ASSERT_EQ(table->values[i], nullptr) << c.entries << " entries, slot " << i;
    }
    if (c.entries > 0) {
      const int last = c.entries - 1;
      EXPECT_EQ(std::string(table->keys[last]), "key" + std::to_string(last));
      EXPECT_EQ(std::string(table->values[last]), "value" + std::to_string(last));
    }
    destroy_properties(table, nullptr);
  }
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// What a loop of fgets (with the parser's piece size) and parse_line makes
// of the file: the way the loader read files before it read them in blocks.
Entries fgets_entries(const std::string &path) {
  Entries entries;
  for (const std::string &piece : kel::text::fgets_pieces(path, kel::props::kLineChars)) {
    if (const auto entry = kel::props::parse_line(piece))
      entries.emplace_back(entry->key, entry->value);
  }
  return entries;
}

TEST(LoadProperties, SameTableAsReadingLineByLine) {
  nstest::TempDir dir;
  for (const kel::text::FileCase &c : kel::text::tricky_files()) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.write("p.properties", c.content);
    props_t *table = load_properties(path.c_str(), nullptr);
    ASSERT_NE(table, nullptr);
    Entries loaded;
    for (int i = 0; i < table->count; ++i) loaded.emplace_back(table->keys[i], table->values[i]);
    EXPECT_EQ(loaded, fgets_entries(path));
    EXPECT_EQ(table->keys[table->count], nullptr);
    destroy_properties(table, nullptr);
  }
}

}  // namespace
