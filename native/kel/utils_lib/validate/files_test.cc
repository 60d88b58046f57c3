/*
 * Tests the file-system checks and path helpers against a fresh temporary directory holding a
 * folder, files with four permission modes and three symbolic links. SetUp runs before each
 * fixture test, so each test gets the same layout in its own fixture directory. The expected
 * columns of the classification table follow from stat following links and from is_file_read
 * testing only the owner read bit. validate_dir is checked for both its result and its exact log
 * line, and convert_path and replace_chars edit owned strings in place, with null input included.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "capture_logger.h"
#include "temp_dir.h"
#include "validate.h"
#include "validate_internal.h"

namespace {

namespace fs = std::filesystem;

struct FileCase {
  const char *name;
  int is_dir;
  int is_file;
  int is_file_read;
};

class FileTests : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("folder");
    make_file("plain", 0644);
    // Mode 0200 clears the owner read bit, so is_file_read gives 0 though the file exists.
    make_file("write_only", 0200);
    make_file("read_only", 0400);
    make_file("no_mode", 0000);
    fs::create_symlink(dir_ / "folder", dir_ / "link_to_folder");
    fs::create_symlink(dir_ / "read_only", dir_ / "link_to_read_only");
    // The target gone is never created, so this link has no status.
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  }
  void make_file(const std::string &name, mode_t mode) {
    ASSERT_EQ(chmod(dir_.write(name, "x").c_str(), mode), 0);
  }
  nstest::TempDir dir_;
};

TEST_F(FileTests, ClassifiesPaths) {
  // folder expects 1 from is_file_read because directories carry the owner read bit as well.
  const FileCase cases[] = {
      {"folder", 1, 0, 1},
      {"plain", 0, 1, 1},
      {"write_only", 0, 1, 0},
      {"read_only", 0, 1, 1},
      {"no_mode", 0, 1, 0},
      {"link_to_folder", 1, 0, 1},
      {"link_to_read_only", 0, 1, 1},
      {"dangling", 0, 0, 0},
      {"missing", 0, 0, 0},
  };
  for (const auto &c : cases) {
    const std::string path = dir_ / c.name;
    EXPECT_EQ(is_dir(path.c_str()), c.is_dir) << c.name;
    EXPECT_EQ(is_file(path.c_str()), c.is_file) << c.name;
    EXPECT_EQ(is_file_read(path.c_str()), c.is_file_read) << c.name;
  }
}

// /dev/null is a device, not a directory, so is_file accepts it.
TEST(FileTestsOther, DeviceIsAFileAndNullIsNothing) {
  EXPECT_EQ(is_file("/dev/null"), 1);
  EXPECT_EQ(is_dir("/dev/null"), 0);
  EXPECT_EQ(is_dir(nullptr), 0);
  EXPECT_EQ(is_file(nullptr), 0);
  EXPECT_EQ(is_file_read(nullptr), 0);
}

TEST_F(FileTests, ValidateDirAcceptsAFolderSilently) {
  nstest::CaptureLogger log;
  EXPECT_EQ(validate_dir((dir_ / "folder").c_str(), log.get()), 0);
  EXPECT_EQ(validate_dir((dir_ / "link_to_folder").c_str(), log.get()), 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FileTests, ValidateDirReportsAnythingElse) {
  for (const char *name : {"plain", "missing", "dangling"}) {
    nstest::CaptureLogger log;
    const std::string path = dir_ / name;
    EXPECT_EQ(validate_dir(path.c_str(), log.get()), 1) << name;
    // 9 is the level validate_dir logs at, error and trace together.
    EXPECT_EQ(log.lines(), (std::vector<nstest::LogLine>{
                               {9, "Error : in validate_dir, " + path + " is not a directory\n"}}))
        << name;
  }
  nstest::CaptureLogger log;
  // A null path is printed as NULL in the message.
  EXPECT_EQ(validate_dir(nullptr, log.get()), 1);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"Error : in validate_dir, NULL is not a directory\n"});
}

TEST(ConvertPath, NormalisesSeparatorsAndOneTrailingSlash) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"\\opt\\app\\", "/opt/app"},
      {"/opt/app/", "/opt/app"},
      {"/opt/app", "/opt/app"},
      {"/", ""},
      {"\\", ""},
      {"", ""},
      {"a//", "a/"},
      {"c:\\dir\\x", "c:/dir/x"},
      {"rel\\dir", "rel/dir"},
  };
  // Each input is copied into a string so that convert_path edits a writable buffer of its own.
  for (const auto &c : cases) {
    std::string text = c.in;
    convert_path(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << '"' << c.in << '"';
  }
  // Null must simply return.
  convert_path(nullptr);
}

TEST(ReplaceChars, ReplacesEveryOccurrenceInPlace) {
  std::string text = "a.b.c.";
  replace_chars(text.data(), '.', '-');
  EXPECT_STREQ(text.c_str(), "a-b-c-");
  // A character that never occurs leaves the text unchanged.
  replace_chars(text.data(), 'z', 'y');
  EXPECT_STREQ(text.c_str(), "a-b-c-");
  replace_chars(nullptr, 'a', 'b');
}

}  // namespace
