/*
 * Checks the property table from single lines through whole files to lookups, changes and copies.
 * Line cases go straight to parse_line; file cases write a bootstrap.properties into a fresh
 * temporary directory, load it, and compare the entries in slot order. Lookups and changes use
 * Table from the test support, which is built from lines and passed wherever a props_t* is taken.
 * CaptureLogger records each message as a pair of the level it was logged with and its text, so
 * the trace messages show up as 1 and the listing lines as 2. Many tests assert exact log text, so
 * changing a message's wording or level breaks them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture_logger.h"
#include "property.h"
#include "property_internal.h"
#include "property_test_support.h"

namespace {

using kel::props::Table;
using nstest::CaptureLogger;
using nstest::LogLine;

// ---- one line ----

struct LineCase {
  const char *label;
  std::string line;
  std::optional<std::pair<std::string, std::string>> entry;  // none: defines nothing
};

// Gives each parameterized case its label in test names and failure output.
std::ostream &operator<<(std::ostream &os, const LineCase &c) { return os << c.label; }

// Trimming applies only to the ends of the whole line, so "a = b" keeps the blanks beside '=' in
// both the key and the value. In "color=#fff", the '#' cuts the line back to "color=", which
// leaves an empty value and so no entry.
const LineCase kLineCases[] = {
    {"plain", "a=b", {{"a", "b"}}},
    {"trimmed both ends, CRLF", "  a=b \t\r\n", {{"a", "b"}}},
    {"blanks next to '=' are kept", "a = b", {{"a ", " b"}}},
    {"comment after value", "x=1 # note", {{"x", "1"}}},
    {"comment eats the value", "color=#fff", std::nullopt},
    {"first '=' splits", "k=v=w", {{"k", "v=w"}}},
    {"empty value", "key=", std::nullopt},
    {"empty value after trim", "key=   ", std::nullopt},
    {"empty key is kept", "=v", {{"", "v"}}},
    {"only a comment", "# kel.adminqueue=Q1", std::nullopt},
    {"empty", "", std::nullopt},
    {"only whitespace", " \t\v\f\r\n", std::nullopt},
    {"no '='", "just words", std::nullopt},
    {"inner whitespace kinds survive", "\ta\v=\fb\t\n", {{"a\v", "\fb"}}},
    {"content ends at the first newline", "a=b\nc=d", {{"a", "b"}}},
    {"key is case-sensitive text", "Kel.X=Y", {{"Kel.X", "Y"}}},
};

class LineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineTest, ParsesAsTheFileReaderDoes) {
  const auto &c = GetParam();
  const auto entry = kel::props::parse_line(c.line);
  // Presence is compared first, so key and value are checked only when both sides define an entry.
  ASSERT_EQ(entry.has_value(), c.entry.has_value());
  if (!entry) return;
  EXPECT_EQ(entry->key, c.entry->first);
  EXPECT_EQ(entry->value, c.entry->second);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest, testing::ValuesIn(kLineCases));

// ---- files ----

class FileTest : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, and a failed ASSERT here stops the test before it writes
  // anything.
  void SetUp() override {
    char pattern[] = "/tmp/property_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Written files are removed first because rmdir only removes an empty directory. A directory a
  // test creates inside dir_ must be removed by that test.
  void TearDown() override {
    for (const auto &file : files_) std::remove(file.c_str());
    rmdir(dir_.c_str());
  }
  // Every call writes the same name, so a second write replaces the first. Binary mode keeps
  // "\r\n" in the file exactly as given.
  std::string write(const std::string &content) {
    const std::string path = dir_ + "/bootstrap.properties";
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }
  // Walks to the null slot rather than to count, so a missing terminator shows up as a crash or as
  // extra entries.
  static std::vector<std::pair<std::string, std::string>> entries(const props_t *table) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; table->keys[i] != nullptr; ++i)
      out.emplace_back(table->keys[i], table->values[i]);
    return out;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(FileTest, LoadsEntriesInFileOrderWithDuplicates) {
  const auto path = write(
      "# bootstrap\n"
      "\n"
      "kel.adminqueue=Q1\r\n"
      "   kel.srvgrp = Q2, Q3   \n"
      "skipped=\n"
      "no equals here\n"
      "kel.adminqueue=Q9 # second definition\n"
      "=empty key\n"
      "last=no newline");
  // The comment line, the empty line, "skipped=" and "no equals here" define nothing. The last
  // line is read even though it has no newline.
  props_t *table = load_properties(path.c_str(), nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(entries(table), (std::vector<std::pair<std::string, std::string>>{
                                {"kel.adminqueue", "Q1"},
                                {"kel.srvgrp ", " Q2, Q3"},
                                {"kel.adminqueue", "Q9"},
                                {"", "empty key"},
                                {"last", "no newline"}}));
  EXPECT_EQ(table->count, 5);
  // Five entries need only the first growth step. validated is 0 because new_table zero-fills the
  // table.
  EXPECT_EQ(table->capacity, 100);
  EXPECT_EQ(table->validated, 0);
  EXPECT_STREQ(get_string_property(table, "kel.adminqueue", nullptr, nullptr), "Q1");
  // The stored key is "kel.srvgrp " with a trailing blank, so the name without the blank finds
  // nothing.
  EXPECT_EQ(get_string_property(table, "kel.srvgrp", nullptr, nullptr), nullptr);
  destroy_properties(table, nullptr);
}

TEST_F(FileTest, LongLineIsReadIn2048CharacterPieces) {
  const std::string first = "k=" + std::string(2046, 'x');  // exactly 2048 characters
  // The pieces are, in order: "k=" plus 2046 x (2048 characters), "y=tail\n", "z=" plus 2046 z,
  // "\n" alone (no entry), and "n=1\n".
  const auto path = write(first + "y=tail\n" + "z=" + std::string(2046, 'z') + "\n" + "n=1\n");
  props_t *table = load_properties(path.c_str(), nullptr);
  ASSERT_NE(table, nullptr);
  // The second piece starts at character 2049; a newline read alone is an
  // empty line.
  EXPECT_EQ(entries(table), (std::vector<std::pair<std::string, std::string>>{
                                {"k", std::string(2046, 'x')},
                                {"y", "tail"},
                                {"z", std::string(2046, 'z')},
                                {"n", "1"}}));
  destroy_properties(table, nullptr);
}

TEST_F(FileTest, CommentsAndBlanksOnlyGiveAnEmptyTable) {
  const auto path = write("# nothing\n\n   \t\n#k=v\n");
  props_t *table = load_properties(path.c_str(), nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count, 0);
  // The loader grows the table before reading each line, so even an empty file leaves 100 slots,
  // and slot 0 of the keys is null.
  EXPECT_EQ(table->capacity, 100);
  char **keys = get_properties(table, nullptr);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys[0], nullptr);
  destroy_properties(table, nullptr);
}

TEST_F(FileTest, TracesOpeningAndListsAfterLoading) {
  const auto path = write("a=1\na=2\n");
  CaptureLogger log;
  props_t *table = load_properties(path.c_str(), log.get());
  ASSERT_NE(table, nullptr);
  // Both listed entries show the value 1, because listing gives what a lookup of the key would
  // give. The load messages end without a newline because their formats have none.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {1, "load_properties : Opens property file " + path + " - OK -"},
                             {1, "load_properties : Done ..."},
                             {1, "get_property :  Return 1 for a.\n"},
                             {2, "Property a = 1\n"},
                             {1, "get_property :  Return 1 for a.\n"},
                             {2, "Property a = 1\n"}}));
  // Clearing the log lets the next check see only what destroy_properties logs.
  log.clear();
  destroy_properties(table, log.get());
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{1, "destroy_properties - Done ...\n"}}));
}

TEST_F(FileTest, MissingFileWarnsThroughTheWholeChain) {
  // The warning goes straight to kel_log: an Error-only head passes it on.
  CaptureLogger behind;
  CaptureLogger head(KEL_LOG_ERROR);
  // kel_log hands a message along the chain from head to behind. The head's mask is Error only, so
  // it keeps no warning itself.
  head.get()->next = behind.get();
  const std::string path = dir_ + "/absent.properties";
  EXPECT_EQ(load_properties(path.c_str(), head.get()), nullptr);
  EXPECT_EQ(behind.lines(), (std::vector<LogLine>{
                                {4, "load_properties : Couldn't find property file " + path}}));
  EXPECT_TRUE(head.lines().empty());
}

TEST_F(FileTest, UnreadableFileIsNoEmptyTable) {
  // A directory opens for reading, but every read fails: no table, rather
  // than an empty one that later reads as "missing property".
  CaptureLogger log(KEL_LOG_WARNING | KEL_LOG_ERROR);
  const std::string path = dir_ + "/folder.properties";
  // fopen succeeds on the directory and only the read fails, so the message carries strerror's "Is
  // a directory".
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(load_properties(path.c_str(), log.get()), nullptr);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                {4, "load_properties : Couldn't read property file " + path + ": Is a directory"}}));
  // Removed here, because TearDown's rmdir of dir_ would fail while this directory is still inside
  // it.
  rmdir(path.c_str());
}

TEST(PropertyNullInput, EachOperationReportsItsOwnName) {
  CaptureLogger log;
  props_t *out = nullptr;
  EXPECT_EQ(load_properties(nullptr, log.get()), nullptr);
  destroy_properties(nullptr, log.get());
  EXPECT_EQ(get_properties(nullptr, log.get()), nullptr);
  list_properties(nullptr, log.get());
  EXPECT_EQ(set_property(nullptr, "k", "v", log.get()), nullptr);
  // The lookups check for null inside get_property, so both of them report under that name.
  EXPECT_STREQ(get_string_property(nullptr, "k", "def", log.get()), "def");
  EXPECT_EQ(get_int_property(nullptr, "k", 42, log.get()), 42);
  EXPECT_EQ(add_props_from_src_2_dst(nullptr, nullptr, log.get()), 0);
  // Passes a null source: create_props_from_dst first makes an empty table in out, then
  // add_props_from_src_2_dst logs the null source and returns 0. That is why the add message
  // appears twice and why out must still be destroyed.
  EXPECT_EQ(create_props_from_dst(&out, nullptr, log.get()), 0);
  destroy_properties(out, nullptr);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {8, "load_properties : Error - NULL file name"},
                             {8, "destroy_properties : Error - NULL input\n"},
                             {8, "get_properties : Error - NULL input\n"},
                             {8, "list_properties : Error - NULL input\n"},
                             {8, "set_property : Error - NULL input\n"},
                             {8, "get_property : Error - NULL input\n"},
                             {8, "get_property : Error - NULL input\n"},
                             {8, "add_props_from_src_2_dst : Error - NULL input\n"},
                             {8, "add_props_from_src_2_dst : Error - NULL input\n"}}));
}

// ---- lookups ----

TEST(PropertyLookup, MessagesGoOnlyToALoggerWhoseOwnMaskTakesThem) {
  Table table{"a=1"};
  CaptureLogger behind;
  CaptureLogger head(KEL_LOG_ERROR);
  head.get()->next = behind.get();
  // The success trace is checked only against the head's own mask, so behind gets nothing even
  // though it would take the message.
  EXPECT_STREQ(get_string_property(table, "a", nullptr, head.get()), "1");
  EXPECT_TRUE(behind.lines().empty());

  CaptureLogger trace(KEL_LOG_TRACE);
  EXPECT_STREQ(get_string_property(table, "b", "dflt", trace.get()), "dflt");
  EXPECT_EQ(trace.lines(), (std::vector<LogLine>{{1, "get_property :  Return NULL for b.\n"}}));
}

struct IntCase {
  const char *value;
  int expected;
};

std::ostream &operator<<(std::ostream &os, const IntCase &c) {
  return os << "value '" << c.value << "'";
}

// Worked wraps: 2048 × 1048576 = 2^31 becomes INT_MIN, 4096m = 2^32 becomes 0, and 3000000000 −
// 2^32 = −1294967296. −2097152 × 1024 is exactly −2^31 and fits. "0x10" reads 0 and stops at x.
const IntCase kIntCases[] = {
    {"64k", 64 * 1024},
    {"64K", 64 * 1024},
    {"2M", 2 * 1048576},
    {"2m", 2 * 1048576},
    {"-1k", -1024},
    {" 7", 7},
    {"+5", 5},
    {"k", -99},  // no number before the suffix: the default
    {"abc", -99},
    {"-", -99},
    {"12kb", 12},  // last character b: no multiplier, reading stops at k
    {"12abc", 12},
    {"0x10", 0},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    // Products and numbers beyond 32 bits wrap as 32-bit arithmetic does.
    {"2048m", INT_MIN},
    {"4096m", 0},
    {"3000000000", -1294967296},
    {"-2097152k", INT_MIN},
};

class IntLookupTest : public testing::TestWithParam<IntCase> {};

TEST_P(IntLookupTest, ReadsDecimalWithSuffixAndLeavesTheTextAlone) {
  const auto &c = GetParam();
  Table table{};
  table.add(std::string("n=") + c.value);
  EXPECT_EQ(get_int_property(table, "n", -99, nullptr), c.expected);
  // The stored text must still carry its suffix after the integer read.
  EXPECT_STREQ(get_string_property(table, "n", nullptr, nullptr), c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, IntLookupTest, testing::ValuesIn(kIntCases));

TEST(PropertyLookup, IntMissingOrEmptyGivesTheDefault) {
  Table table{};
  EXPECT_EQ(get_int_property(table, "n", 17, nullptr), 17);
  // parse_line would drop "n=", but set_property stores the empty value; the key is new, so there
  // is no previous value.
  ASSERT_EQ(set_property(table, "n", "", nullptr), nullptr);
  EXPECT_EQ(get_int_property(table, "n", 17, nullptr), 17);
}

TEST(PropertyLookup, BooleanWords) {
  const std::pair<const char *, int> cases[] = {
      {"1", 1},  {"true", 1},  {"TRUE", 1},  {"True", 1}, {"0", 0},
      {"false", 0}, {"yes", 0}, {"01", 0},  {"2", 0},    {"truely", 0}};
  for (const auto &[value, expected] : cases) {
    Table table{};
    table.add(std::string("b=") + value);
    // Every present value other than "1" or a case-insensitive "true" gives 0, never the default
    // 7.
    EXPECT_EQ(get_boolean_property(table, "b", 7, nullptr), expected) << value;
  }
  // set_property can store what a file cannot: a value with an outer blank.
  Table table{};
  set_property(table, "b", " true", nullptr);
  // The stored blank makes " true" no match, so the result is 0 even with a default of 1.
  EXPECT_EQ(get_boolean_property(table, "b", 1, nullptr), 0);
  EXPECT_EQ(get_boolean_property(table, "missing", 7, nullptr), 7);
}

TEST(PropertyLookup, DoubleIsReadInSinglePrecision) {
  // The expected values are the float rounding widened to double; 2.5 and 1e3 are exact in float.
  // "abc" gives the default.
  const std::pair<const char *, double> cases[] = {
      {"1e3", 1000.0},
      {"0.1", static_cast<double>(0.1F)},
      {"10.1", static_cast<double>(10.1F)},
      {"2.5x", 2.5},
      {"-3", -3.0},
      {"abc", -1.5}};
  for (const auto &[value, expected] : cases) {
    Table table{};
    table.add(std::string("d=") + value);
    EXPECT_EQ(get_double_property(table, "d", -1.5, nullptr), expected) << value;
  }
  Table table{"d=0.1"};
  EXPECT_NE(get_double_property(table, "d", 0.0, nullptr), 0.1);
  // Shows that the float for 10.1 lies above the double, so the two readings really differ.
  EXPECT_GT(static_cast<double>(10.1F), 10.1);
  EXPECT_EQ(get_double_property(table, "missing", 2.25, nullptr), 2.25);
}

// ---- changes ----

TEST(PropertyChange, SetReplacesTheFirstDefinitionOrAppends) {
  Table table{"k=first", "k=second"};
  // Only the first of the two "k" entries is replaced. The old value returned is the caller's to
  // free.
  char *previous = set_property(table, "k", "new", nullptr);
  ASSERT_NE(previous, nullptr);
  EXPECT_STREQ(previous, "first");
  std::free(previous);
  EXPECT_STREQ(table.get()->values[0], "new");
  EXPECT_STREQ(table.get()->values[1], "second");

  // A new key appends, and the result is null because nothing was replaced.
  EXPECT_EQ(set_property(table, "other", "v", nullptr), nullptr);
  EXPECT_EQ(table.get()->count, 3);
  EXPECT_STREQ(get_string_property(table, "other", nullptr, nullptr), "v");
}

// Growth comes when fewer than two slots are free: at count 98 an append fits in 100, and the
// append at count 99 grows to 200. So entries 1 to 99 use 100 slots, 100 to 199 use 200, and 200
// to 250 use 300.
TEST(PropertyChange, GrowsBy100SlotsAndKeepsANullSlot) {
  Table table{};
  std::vector<int> capacities;
  for (int i = 0; i < 250; ++i) {
    const std::string key = "key" + std::to_string(i);
    ASSERT_EQ(set_property(table, key.c_str(), "v", nullptr), nullptr);
    // After every append, both arrays hold a null at slot count.
    ASSERT_EQ(table.get()->keys[table.get()->count], nullptr);
    ASSERT_EQ(table.get()->values[table.get()->count], nullptr);
    if (capacities.empty() || capacities.back() != table.get()->capacity)
      capacities.push_back(table.get()->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{100, 200, 300}));
  EXPECT_STREQ(get_string_property(table, "key0", nullptr, nullptr), "v");
  EXPECT_STREQ(get_string_property(table, "key249", nullptr, nullptr), "v");
}

TEST(PropertyChange, ListingShowsTheFirstValueForEveryStoredKey) {
  Table table{"k=first", "j=2", "k=second"};
  CaptureLogger inform(KEL_LOG_INFORM);
  list_properties(table, inform.get());
  // The third entry is listed with "first", the value a lookup of k gives, not its own "second".
  EXPECT_EQ(inform.texts(), (std::vector<std::string>{
                                "Property k = first\n", "Property j = 2\n",
                                "Property k = first\n"}));
  CaptureLogger errors(KEL_LOG_ERROR);
  // Without Inform in its own mask, list_properties returns before listing, so an Error-only
  // logger records nothing.
  list_properties(table, errors.get());
  EXPECT_TRUE(errors.lines().empty());
}

TEST(PropertyCopy, DestinationValuesWinAndCountGrowsBySourceCount) {
  Table destination{"shared=dst", "only.dst=1"};
  Table source{"shared=src", "only.src=2"};
  ASSERT_EQ(add_props_from_src_2_dst(destination, source, nullptr), 1);
  // Every source entry is appended after the destination's, duplicates included. A lookup of
  // "shared" still finds the destination's earlier entry, while the source's copy sits in slot 2.
  EXPECT_EQ(destination.get()->count, 4);
  EXPECT_STREQ(get_string_property(destination, "shared", nullptr, nullptr), "dst");
  EXPECT_STREQ(get_string_property(destination, "only.src", nullptr, nullptr), "2");
  EXPECT_STREQ(destination.get()->values[2], "src");

  Table empty{};
  // An empty source appends nothing and still reports success.
  EXPECT_EQ(add_props_from_src_2_dst(destination, empty, nullptr), 1);
  EXPECT_EQ(destination.get()->count, 4);
}

TEST(PropertyCopy, TableAddedToItselfDoublesOnce) {
  Table table{"a=1", "b=2"};
  ASSERT_EQ(add_props_from_src_2_dst(table, table, nullptr), 1);
  EXPECT_EQ(table.get()->count, 4);
  // The count is taken once before the loop, so the entries appended during the loop are not
  // copied again; slot 3 holds the copy of b.
  EXPECT_STREQ(table.get()->keys[3], "b");
}

TEST(PropertyCopy, CreateMakesAnIndependentCopy) {
  Table source{"a=1", "b=2"};
  props_t *copy = nullptr;
  ASSERT_EQ(create_props_from_dst(&copy, source, nullptr), 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->count, 2);
  EXPECT_EQ(copy->validated, 0);
  // The values are fresh copies, so setting a key in the copy leaves the source unchanged, and the
  // returned old value is freed here.
  EXPECT_NE(copy->values[0], source.get()->values[0]);
  std::free(set_property(copy, "a", "changed", nullptr));
  EXPECT_STREQ(get_string_property(source, "a", nullptr, nullptr), "1");
  destroy_properties(copy, nullptr);
}

}  // namespace
