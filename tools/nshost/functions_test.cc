/*
 * Exercises LoadModules against the test module whose path the build supplies as TEST_MODULE_PATH,
 * covering registration, dash lookup and each failure message.
 */
#include "functions.h"

#include <gtest/gtest.h>

namespace nshost {
namespace {

TEST(LoadModules, RegistersEveryNamedFunction) {
  FunctionTable table;
  std::string error;
  ASSERT_TRUE(LoadModules(TEST_MODULE_PATH, " module_proceed,module_answer ", &table, &error))
      << error;
  ASSERT_NE(table.Find("module_answer"), nullptr);
  // The functions are called with null arguments, so these checks rely on the module's functions
  // returning without touching them.
  EXPECT_EQ(table.Find("module_answer")(nullptr, nullptr, nullptr), 42);
  EXPECT_EQ(table.Find("module_proceed")(nullptr, nullptr, nullptr), REQ_PROCEED);
  EXPECT_EQ(table.Find("module_other"), nullptr);
}

TEST(LoadModules, LooksADashUpAsAnUnderscore) {
  FunctionTable table;
  std::string error;
  ASSERT_TRUE(LoadModules(TEST_MODULE_PATH, "module-answer", &table, &error)) << error;
  ASSERT_NE(table.Find("module-answer"), nullptr);
  EXPECT_EQ(table.Find("module-answer")(nullptr, nullptr, nullptr), 42);
  // Only the dashed name is registered; the underscore spelling serves just for the symbol lookup.
  EXPECT_EQ(table.Find("module_answer"), nullptr);
}

TEST(LoadModules, FailuresNameTheLibraryOrFunction) {
  FunctionTable table;
  std::string error;
  EXPECT_FALSE(LoadModules(TEST_MODULE_PATH, "module_answer, missing", &table, &error));
  EXPECT_EQ(error, std::string("load-modules: ") + TEST_MODULE_PATH + " has no function missing");
  // Separators alone give no names, so count stays 0.
  EXPECT_FALSE(LoadModules(TEST_MODULE_PATH, " , ", &table, &error));
  EXPECT_EQ(error, std::string("load-modules: no funcs given for ") + TEST_MODULE_PATH);
  EXPECT_FALSE(LoadModules("/nonexistent/lib.so", "f", &table, &error));
  // dlerror's wording varies by platform, so only the prefix is compared.
  EXPECT_TRUE(error.starts_with("load-modules: cannot load /nonexistent/lib.so: ")) << error;
}

}  // namespace
}  // namespace nshost
