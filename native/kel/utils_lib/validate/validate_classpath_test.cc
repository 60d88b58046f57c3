/*
 * Checks that validate_classpath logs one line per non-empty entry, at trace (1) when the entry
 * exists and at warning (4) when it does not, and returns 1; a null classpath returns 0 after
 * logging only the entry line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_logger.h"
#include "temp_dir.h"
#include "validate.h"

namespace {

using nstest::LogLine;

TEST(ValidateClasspath, ReportsEachEntryAndAcceptsTheClasspath) {
  const nstest::TempDir tmp;
  const std::string jar = tmp.write("a.jar", "x");
  const std::string dir = tmp.mkdir("classes");
  // The empty entries from "::" and from the trailing ":" produce no line, and the other entries
  // are reported in classpath order.
  const std::string classpath = jar + "::/missing/b.jar:" + dir + ":";
  nstest::CaptureLogger log;

  EXPECT_EQ(validate_classpath(log.get(), classpath.c_str()), 1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {1, "Enterred validate_classpath"},
                             {1, "Successfully detected classpath entry: " + jar},
                             {4, "Detected bad classpath entry: /missing/b.jar"},
                             {1, "Successfully detected classpath entry: " + dir},
                             {1, "Exitting validate_classpath"},
                         }));
}

TEST(ValidateClasspath, EmptyAndNullClasspaths) {
  nstest::CaptureLogger log;
  // Only separators, so no entry lines appear between the entry and exit traces.
  EXPECT_EQ(validate_classpath(log.get(), ":::"), 1);
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"Enterred validate_classpath", "Exitting validate_classpath"}));
  log.clear();
  EXPECT_EQ(validate_classpath(log.get(), nullptr), 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Enterred validate_classpath"}));
  // A null logger still yields 1.
  EXPECT_EQ(validate_classpath(nullptr, "/missing"), 1);
}

}  // namespace
