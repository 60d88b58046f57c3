/*
 * Tests classpath construction, directory archive listing and list joining against a real
 * temporary server root. The fixture creates root/lib for each test and leaves web/admin/classes
 * absent, so the fixed directories appear in every expected list while only lib adds archives
 * unless a test creates more. Every result is a malloc'd text that take frees and turns into an
 * optional string, so a null result compares equal to std::nullopt. Expected archive order is read
 * back from the directory listing, because readdir order depends on the file system.
 */
#include "classpath.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_logger.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

using nstest::LogLine;
using nstest::ScopedEnv;

// Takes a malloc'd result; nullopt for null.
std::optional<std::string> take(char *text) {
  // A null result becomes nullopt so a failure compares directly; otherwise the text is copied and
  // then freed, so every result is released under the leak checker.
  if (text == nullptr) return std::nullopt;
  std::string copy = text;
  std::free(text);
  return copy;
}

// strdup gives malloc'd copies, which classpath_append needs because it frees both arguments
// itself; null passes through to exercise its null cases.
char *heap(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// A server root in a fresh temporary directory: "lib" exists, the admin
// classes directory does not unless a test makes it.
class Classpath : public ::testing::Test {
 protected:
  // Only lib exists; web/admin/classes is still appended by construction, and because it is
  // missing, validation logs it as a bad entry.
  Classpath() { tmp_.mkdir("root/lib"); }

  std::string root() const { return tmp_ / "root"; }
  std::string at(const std::string &name) const { return root() + "/" + name; }
  std::string dir(const std::string &name) const { return tmp_.mkdir("root/" + name); }
  std::string file(const std::string &name) const { return tmp_.write("root/" + name, "x"); }

  // The archives of a directory as the listing returns them: the order is
  // the file system's own, so tests name it instead of guessing it.
  std::string listed(const std::string &directory, const std::vector<std::string> &names) const {
    std::vector<std::string> order;
    // The listing also yields "." and "..", but only wanted names are kept; order follows the
    // outer loop, so a listing of b.zip then a.jar gives ".../b.zip:.../a.jar" whatever the order
    // of names.
    const std::unique_ptr<DIR, int (*)(DIR *)> handle(opendir(at(directory).c_str()), closedir);
    while (const dirent *entry = readdir(handle.get())) order.push_back(entry->d_name);
    std::string out;
    for (const auto &name : order) {
      for (const auto &wanted : names) {
        if (name != wanted) continue;
        if (!out.empty()) out += ':';
        out += at(directory + "/" + name);
      }
    }
    return out;
  }

  std::optional<std::string> build(const char *configured, int use_system = 0) {
    // The root goes in without a trailing slash; construction adds the "/" before each fixed
    // directory.
    return take(construct_classpath(log_.get(), root().c_str(), use_system, configured));
  }

  nstest::TempDir tmp_;
  nstest::CaptureLogger log_;
};

// readme.txt drops out because only names containing ".jar" or ".zip" count, and the admin classes
// directory is listed even though it does not exist.
TEST_F(Classpath, EmptyConfiguredClasspathStartsWithTheServerLib) {
  file("lib/a.jar");
  file("lib/b.zip");
  file("lib/readme.txt");
  EXPECT_EQ(build(""), at("lib") + ":" + listed("lib", {"a.jar", "b.zip"}) + ":" +
                           at("web/admin/classes"));
}

TEST_F(Classpath, LogsEachStepAndReportsMissingEntries) {
  file("lib/a.jar");
  const std::string expected =
      at("lib") + ":" + at("lib/a.jar") + ":" + at("web/admin/classes");
  ASSERT_EQ(build(""), expected);
  // An empty configured text leaves nothing after the colon of the first line, and a missing entry
  // is logged at level 4 without making the whole validation fail.
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{
                {1, "Entering construct_classpath:"},
                {1, "Enterred get_jars_from_dir " + at("lib")},
                {1, "Exitting get_jars_from_dir"},
                {1, "append jars from dir to classpath: " + at("lib/a.jar")},
                {1, "Enterred validate_classpath"},
                {1, "Successfully detected classpath entry: " + at("lib")},
                {1, "Successfully detected classpath entry: " + at("lib/a.jar")},
                {4, "Detected bad classpath entry: " + at("web/admin/classes")},
                {1, "Exitting validate_classpath"},
                {1, "successful classpath validation\n"},
                {1, "exiting construct_classpath():" + expected},
            }));
}

TEST_F(Classpath, ConfiguredDirectoryIsFollowedByItsOwnArchives) {
  dir("app");
  file("app/x.jar");
  file("lib/l.jar");
  dir("web/admin/classes");
  file("web/admin/classes/admin.zip");
  // missing.jar is kept as given with no existence check, and each directory is followed at once
  // by its own archives before the next entry.
  const std::string configured = at("app") + ":" + at("missing.jar");
  EXPECT_EQ(build(configured.c_str()),
            at("app") + ":" + at("app/x.jar") + ":" + at("missing.jar") + ":" + at("lib") + ":" +
                at("lib/l.jar") + ":" + at("web/admin/classes") + ":" +
                at("web/admin/classes/admin.zip"));
}

TEST_F(Classpath, EmptyEntriesVanish) {
  // Leading, doubled and trailing colons make empty entries that the entry walk skips; the
  // archives are kept although neither file exists.
  const std::string configured = "::" + at("a.jar") + "::" + at("b.jar") + ":";
  EXPECT_EQ(build(configured.c_str()), at("a.jar") + ":" + at("b.jar") + ":" + at("lib") + ":" +
                                           at("web/admin/classes"));
}

TEST_F(Classpath, NamesHoldingAnArchiveSuffixAnywhereCount) {
  // x.jar.bak counts because the suffix test is a substring search over the whole path.
  file("lib/x.jar.bak");
  file("lib/notes.txt");
  EXPECT_EQ(build(""), at("lib") + ":" + at("lib/x.jar.bak") + ":" + at("web/admin/classes"));
}

// The two optional directories come after the admin classes only when present; properties/ejs
// holds no archives, so nothing follows it.
TEST_F(Classpath, EjsAndDeployedBeansFollowTheAdminClassesWhenPresent) {
  dir("properties/ejs");
  dir("deployedEJBs");
  file("deployedEJBs/bean.jar");
  EXPECT_EQ(build(""), at("lib") + ":" + at("web/admin/classes") + ":" + at("properties/ejs") +
                           ":" + at("deployedEJBs") + ":" + at("deployedEJBs/bean.jar"));
}

TEST_F(Classpath, SystemClasspathComesLastUnsplit) {
  struct Row {
    const char *label;
    const char *upper;  // "CLASSPATH"
    const char *lower;  // "classpath"
    std::optional<std::string> tail;
  };
  // CLASSPATH wins over classpath, and the variable is appended as one piece with its empty "::"
  // entry intact; an empty variable adds not even a colon.
  const Row rows[] = {
      {"upper case", "/sys/a.jar::/sys/dir", "/ignored", ":/sys/a.jar::/sys/dir"},
      {"lower case when upper is unset", nullptr, "/low/b.jar", ":/low/b.jar"},
      {"empty variable adds no empty entry", "", nullptr, ""},
  };
  for (const auto &row : rows) {
    // A null value in a row leaves that variable unset, as the row labels show.
    const ScopedEnv upper("CLASSPATH", row.upper);
    const ScopedEnv lower("classpath", row.lower);
    EXPECT_EQ(build("", 1), at("lib") + ":" + at("web/admin/classes") + *row.tail) << row.label;
  }
}

// Asking for the system classpath with neither variable set fails the whole build, while the same
// root with the flag off succeeds.
TEST_F(Classpath, SystemFlagWithoutVariableFails) {
  const ScopedEnv upper("CLASSPATH", nullptr);
  const ScopedEnv lower("classpath", nullptr);
  EXPECT_EQ(build("", 1), std::nullopt);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (std::vector<LogLine>{
                {8, "ERROR: can't find system environment variable [CLASSPATH]"}}));
  log_.clear();
  EXPECT_EQ(build("", 0), at("lib") + ":" + at("web/admin/classes"));
}

TEST_F(Classpath, MissingConfiguredClasspathFails) {
  // A null configured text fails before the root is checked and logs an error; a null root with a
  // configured text logs the wrong-input line instead.
  EXPECT_EQ(build(nullptr), std::nullopt);
  EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{1, "Entering construct_classpath:NULL"},
                                                {8, "ERROR: config CLASSPATH is [NULL]\n"}}));
  log_.clear();
  EXPECT_EQ(take(construct_classpath(log_.get(), nullptr, 0, "")), std::nullopt);
  EXPECT_TRUE(log_.contains("Error : wrong input to construct_classpath\n"));
}

TEST_F(Classpath, JarsFromDirectory) {
  file("lib/only.zip");
  file("lib/other.txt");
  dir("empty");
  struct Row {
    std::string dir;
    std::optional<std::string> jars;
  };
  // A trailing slash is not doubled because "/" is added only when missing, and an empty directory
  // gives an empty text rather than null.
  const Row rows[] = {
      {at("lib"), at("lib/only.zip")},
      {at("lib") + "/", at("lib/only.zip")},  // no doubled "/"
      {at("empty"), ""},
  };
  for (const auto &row : rows)
    EXPECT_EQ(take(get_jars_from_dir(row.dir.c_str(), log_.get())), row.jars) << row.dir;

  log_.clear();
  // The failed open logs the directory with the "/" that was added to it.
  EXPECT_EQ(take(get_jars_from_dir(at("missing").c_str(), log_.get())), std::nullopt);
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{{1, "Enterred get_jars_from_dir " + at("missing")},
                                  {8, "Can't open directory " + at("missing") + "/\n"}}));
  EXPECT_EQ(get_jars_from_dir(nullptr, nullptr), nullptr);
}

TEST(ClasspathAppend, JoinsAndTakesOwnership) {
  struct Row {
    const char *list;
    const char *item;
    const char *joined;
  };
  // A null or empty list gives the item alone, an empty item still gets the separator ("x:"), and
  // a null item gives null even when a list is passed.
  const Row rows[] = {{nullptr, "a", "a"},
                      {"", "a", "a"},
                      {"x:y", "a", "x:y:a"},
                      {"x", "", "x:"},
                      {"x", nullptr, nullptr},
                      {nullptr, nullptr, nullptr}};
  for (const auto &row : rows) {
    // Under the leak checker a text not freed by the call shows up here.
    const auto joined = take(classpath_append(heap(row.list), heap(row.item)));
    EXPECT_EQ(joined, row.joined ? std::optional<std::string>(row.joined) : std::nullopt)
        << (row.list ? row.list : "(null)") << " + " << (row.item ? row.item : "(null)");
  }
}

}  // namespace
