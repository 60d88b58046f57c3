// Loads libns_plugin.so the way a web server or an engine does, in a process
// that has no web-server host, and finds every exported name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kel_logger.h"

namespace {

// The names the build read from the export list, one a line.
std::vector<std::string> listed_names() {
  std::ifstream in(NS_EXPORTED_NAMES_PATH);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(NS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void *handle_ = nullptr;
};

TEST_F(Library, FindsEveryListedName) {
  const auto names = listed_names();
  ASSERT_FALSE(names.empty());
  for (const auto &name : names) {
    EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
  }
}

TEST_F(Library, LogsWithoutAHost) {
  // This process has no web server: nothing defines the host's table.
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "__nsapi30_table"), nullptr);
  using log_fn = int (*)(kel_logger *, int, const char *, ...);
  auto log = reinterpret_cast<log_fn>(dlsym(handle_, "kel_log"));
  ASSERT_NE(log, nullptr);
  static std::string seen;
  kel_logger logger{1, nullptr, KEL_LOG_ERROR, nullptr,
                    [](kel_logger *, int, const char *message) { seen = message; }};
  EXPECT_EQ(log(&logger, KEL_LOG_ERROR, "%s %d\n", "value", 42), 9);
  EXPECT_EQ(seen, "value 42\n");
}

TEST_F(Library, NeverDefinesAHostTable) {
  // Hosts define the dispatch table; the plug-in only looks it up (and loads
  // with RTLD_NOW without it). Nor may the name of the table of our own that
  // came before the published one come back.
  for (const char *name : {"__nsapi30_table", "nsapi_host_table"}) {
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }
}

}  // namespace
