/*
 * Tests the MIME table reader of mime_table.cc. Each fixture test writes a "mime.types" into its
 * own temporary directory, builds the table into a zeroed init record through add_mime_data_from,
 * reads the entries back as (extension, type) pairs, and releases the table and the directory
 * afterwards. The tokenizer is tested on its own first, because the table's choice of lines rests
 * on how tokens split.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ns_plugin_internal.h"
#include "translation_tables.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Collects tokens until the first empty one, which is how the tokenizer signals that the line is
// used up.
std::vector<std::string> tokens_of(const std::string &line) {
  ns_adapter::MimeTokens tokens(line);
  std::vector<std::string> out;
  for (std::string_view token = tokens.next(); !token.empty(); token = tokens.next())
    out.emplace_back(token);
  return out;
}

TEST(MimeTokens, SplitAtRunsOfSeparators) {
  EXPECT_EQ(tokens_of("type=text/html  exts=htm,html\n"),
            (std::vector<std::string>{"type", "text/html", "exts", "htm", "html"}));
  // Runs of mixed separators, including doubled "," and "==", count as one break, so no empty
  // token comes out of them.
  EXPECT_EQ(tokens_of(" \t type = a/b ,, exts==x\r\n"),
            (std::vector<std::string>{"type", "a/b", "exts", "x"}));
  // A line made only of separators gives no token, the same as an empty line.
  EXPECT_TRUE(tokens_of(" =,\t\r\n").empty());
  EXPECT_TRUE(tokens_of("").empty());
}

class MimeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mime_table_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only the version fields are set; every other field of init_ starts zeroed, so
    // mime_data.table is null until a build succeeds.
    init_.version = 1;
    init_.mime_data.version = 1;
  }
  void TearDown() override {
    // Runs even when no table was built, because release_trans_table returns at once on null.
    ns_adapter::release_trans_table(init_.mime_data.table);
    std::filesystem::remove_all(dir_);
  }

  std::string write(const std::string &text) {
    const std::string path = dir_ + "/mime.types";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  int build(const std::string &text) {
    return ns_adapter::add_mime_data_from(&init_, write(text).c_str());
  }
  Entries entries() const {
    Entries out;
    const kel_trans_table *table = init_.mime_data.table;
    for (int i = 0; table != nullptr && i < table->count; ++i)
      out.emplace_back(table->keys[i], table->values[i]);
    return out;
  }

  std::string dir_;
  kel_init_data init_{};
};

TEST_F(MimeTable, QualifyingLinesInFileOrder) {
  // The comment line, the line without "exts", the line with "exts" before "type" and the line
  // with "enc=x" between them all give nothing. Extension case is kept ("PNG"), and a repeated
  // "htm" is kept as a second entry.
  ASSERT_EQ(build("#--Netscape Communications Corporation MIME Information\n"
                  "type=text/html exts=htm,html\n"
                  "type=text/plain\n"
                  "exts=gif type=image/gif\n"
                  "type=image/jpeg enc=x exts=jpg\n"
                  "type=image/png  exts=PNG\n"
                  "type=text/html exts=htm\n"),
            1);
  EXPECT_EQ(entries(), (Entries{{"htm", "text/html"},
                                {"html", "text/html"},
                                {"PNG", "image/png"},
                                {"htm", "text/html"}}));
  EXPECT_EQ(init_.mime_data.valid, 1);
  EXPECT_EQ(init_.mime_data.reserved, 0);
  EXPECT_EQ(init_.mime_data.table->reserved, 0);
  // The extensions of one line share one copy of its type; lines do not.
  const kel_trans_table &table = *init_.mime_data.table;
  EXPECT_EQ(table.values[0], table.values[1]);
  EXPECT_NE(table.values[1], table.values[3]);
}

TEST_F(MimeTable, NoQualifyingLineLeavesNoTable) {
  EXPECT_EQ(build("# only a comment\ntype=text/plain\nexts=a type=b\n"), 1);
  EXPECT_EQ(init_.mime_data.table, nullptr);
  EXPECT_EQ(init_.mime_data.valid, 0);
}

TEST_F(MimeTable, MissingFileGivesZeroAndNoTable) {
  // A file that cannot be opened returns 0, before the record's mime fields are touched.
  EXPECT_EQ(ns_adapter::add_mime_data_from(&init_, (dir_ + "/absent").c_str()), 0);
  EXPECT_EQ(init_.mime_data.table, nullptr);
  EXPECT_EQ(init_.mime_data.valid, 0);
}

TEST_F(MimeTable, LongLineIsReadInPartsOfAtMost2046Characters) {
  // The first part ends inside the extension; the rest is a line of its own
  // that does not begin with "type".
  const std::string head = "type=a/b exts=";
  ASSERT_EQ(build(head + std::string(3000, 'e') + ",tail\ntype=c/d exts=f\n"), 1);
  // fgets with a limit of 2047 reads at most 2046 characters. The head takes 14 of them, so the
  // first part keeps 2032 'e's, and the cut-off remainder with ",tail" does not start with "type"
  // and is skipped.
  EXPECT_EQ(entries(), (Entries{{std::string(2046 - head.size(), 'e'), "a/b"}, {"f", "c/d"}}));
}

TEST_F(MimeTable, NsAddMimeDataReadsMimeTypesInTheWorkingDirectory) {
  write("type=application/json exts=json\n");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const int rc = ns_add_mime_data(&init_);
  // The working directory is restored before any check, so a failure does not leave later tests in
  // the temporary directory.
  std::filesystem::current_path(previous);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(entries(), (Entries{{"json", "application/json"}}));
}

}  // namespace
