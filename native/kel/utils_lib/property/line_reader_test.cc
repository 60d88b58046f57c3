/*
 * Checks LineReader against fgets itself. For each tricky file and each of several max_chars
 * values, the reader's pieces must equal what fgets returns with a buffer of max_chars + 1 bytes.
 * The raw bytes of the pieces, joined, must give back the file, NUL bytes included.
 */
#include "line_reader_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_reader_test_support.h"
#include "temp_dir.h"

namespace {

using kel::text::FileCase;
using kel::text::FilePtr;
using kel::text::LineReader;

std::vector<std::string> reader_pieces(const std::string &path, std::size_t max_chars) {
  std::vector<std::string> pieces;
  FilePtr file(std::fopen(path.c_str(), "r"));
  // An unopened file gives no pieces, as fgets_pieces does in that case.
  if (!file) return pieces;
  LineReader reader(file.get(), max_chars);
  EXPECT_TRUE(reader.ok());
  while (const auto piece = reader.next()) pieces.emplace_back(*piece);
  // The end stays the end.
  EXPECT_FALSE(reader.next().has_value());
  return pieces;
}

TEST(LineReader, GivesThePiecesOfFgets) {
  nstest::TempDir dir;
  for (const FileCase &c : kel::text::tricky_files()) {
    const std::string path = dir.write("file", c.content);
    // 1 is the smallest piece, and 2048 is the limit the tricky files are built around. 70000 is
    // more than half the 64 KiB block, so the reader's capacity becomes 2 * 70000.
    for (const std::size_t max_chars : {1u, 2u, 7u, 2048u, 70000u}) {
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(max_chars));
      const auto expected = kel::text::fgets_pieces(path, max_chars);
      EXPECT_EQ(reader_pieces(path, max_chars), expected);
    }
  }
}

TEST(LineReader, RawPiecesMakeUpTheFile) {
  // NUL bytes and all: a piece's raw bytes run up to where the next begins.
  nstest::TempDir dir;
  for (const FileCase &c : kel::text::tricky_files()) {
    const std::string path = dir.write("file", c.content);
    for (const std::size_t max_chars : {1u, 7u, 2048u}) {
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(max_chars));
      FilePtr file(std::fopen(path.c_str(), "r"));
      ASSERT_TRUE(file);
      LineReader reader(file.get(), max_chars);
      std::string joined;
      while (const auto piece = reader.next()) {
        // A piece ends at its first NUL byte, so it is always a prefix of the raw bytes.
        EXPECT_TRUE(reader.raw().starts_with(*piece));
        joined += reader.raw();
      }
      EXPECT_EQ(joined, c.content);
    }
  }
}

TEST(LineReader, ReadErrorEndsTheFile) {
  // A directory opens for reading, and every read of it fails.
  nstest::TempDir dir;
  EXPECT_EQ(kel::text::fgets_pieces(dir.path(), 2048), std::vector<std::string>{});
  // A failed read sets failed_, so the reader returns nothing, just as fgets returns null.
  EXPECT_EQ(reader_pieces(dir.path(), 2048), std::vector<std::string>{});
}

}  // namespace
