// A fresh directory for a test's files, made by mkdtemp and removed with its
// content when the object goes.
#ifndef NS_TEST_TEMP_DIR_H
#define NS_TEST_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nstest {

class TempDir {
 public:
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ns_test_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string &path() const { return path_; }
  // The full path of name inside the directory.
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  // Writes a file (parent folders made as needed); returns its full path.
  std::string write(const std::string &name, const std::string &content) const {
    const std::string full = *this / name;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  // Makes a folder (and its parents); returns its full path.
  std::string mkdir(const std::string &name) const {
    const std::string full = *this / name;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::string path_;
};

}  // namespace nstest

#endif  // NS_TEST_TEMP_DIR_H
