// For tests of the common logger: a fresh directory for trace files, and a
// fixture that leaves the process-wide records as the library starts them.
#ifndef KEL_LOGGER_TEST_SUPPORT_H
#define KEL_LOGGER_TEST_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel_logger.h"
#include "logger_internal.h"

namespace kel::log {

class TraceDir {
 public:
  TraceDir() {
    char pattern[] = "/tmp/trace_test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TraceDir() {
    for (const auto &name : files()) std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  TraceDir(const TraceDir &) = delete;
  TraceDir &operator=(const TraceDir &) = delete;

  const std::string &path() const { return path_; }
  // Names of the files in the directory, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path_.c_str())) {
      while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const std::string &name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The content of the only file, or "" when there is not exactly one.
  std::string only_file() const {
    const auto names = files();
    return names.size() == 1 ? read(names[0]) : "";
  }

 private:
  std::string path_;
};

class CommonLoggerTest : public testing::Test {
 protected:
  void TearDown() override {
    log_close_common_logger(nullptr);
    the_common_logger.level_mask = KEL_LOG_ALL;
    the_common_logger.next = nullptr;
  }
  TraceDir dir_;
};

}  // namespace kel::log

#endif  // KEL_LOGGER_TEST_SUPPORT_H
