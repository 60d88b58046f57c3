/*
 * Checks that kelu_set_env_var sets or appends with ":", that kelu_set_libpath puts "/usr/lib/:"
 * before its list and refuses a list too long for its buffer, and that the lock functions return
 * 1. SavedVariable restores every variable a test touches, so the process environment is left as
 * it was found.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "open_se_util.h"

namespace {

// Saves a variable and puts it back when the test ends.
class SavedVariable {
 public:
  explicit SavedVariable(const char *name) : name_(name) {
    if (const char *value = std::getenv(name)) saved_ = value;
  }
  // A variable that was unset before is removed again rather than left empty.
  ~SavedVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  SavedVariable(const SavedVariable &) = delete;
  SavedVariable &operator=(const SavedVariable &) = delete;

 private:
  const char *name_;
  std::optional<std::string> saved_;
};

std::optional<std::string> env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

constexpr char kVariable[] = "NS_PLUGIN_ENVIRONMENT_TEST";

TEST(SetEnvVar, SetsOrAppends) {
  struct Case {
    const char *name;
    std::optional<std::string> before;
    std::vector<const char *> added;
    std::string after;
  };
  // The empty case shows that a set but empty variable still gets the ":" separator; only an unset
  // one is replaced outright.
  const Case cases[] = {
      {"unset variable", std::nullopt, {"/opt/a"}, "/opt/a"},
      {"set variable", "/opt/a", {"/opt/b", "/opt/c"}, "/opt/a:/opt/b:/opt/c"},
      {"empty variable", "", {"/opt/a"}, ":/opt/a"},
  };
  SavedVariable saved(kVariable);
  for (const Case &c : cases) {
    if (c.before)
      setenv(kVariable, c.before->c_str(), 1);
    else
      unsetenv(kVariable);
    for (const char *value : c.added) kelu_set_env_var(kVariable, value);
    EXPECT_EQ(env(kVariable), c.after) << c.name;
  }
}

TEST(SetEnvVar, IgnoresNullAndMalformedNames) {
  SavedVariable saved(kVariable);
  unsetenv(kVariable);
  kelu_set_env_var(nullptr, "x");
  kelu_set_env_var("", "x");
  kelu_set_env_var(kVariable, nullptr);
  // Would otherwise set kVariable to "x=y".
  kelu_set_env_var((std::string(kVariable) + "=x").c_str(), "y");
  EXPECT_EQ(env(kVariable), std::nullopt);
}

TEST(SetLibpath, AppendsTheListAfterUsrLib) {
  SavedVariable saved("LD_LIBRARY_PATH");
  setenv("LD_LIBRARY_PATH", "/opt/first", 1);
  kelu_set_libpath("/opt/plx/lib:/opt/java/lib");
  // kelu_set_libpath appends through kelu_set_env_var, so the earlier value stays first.
  EXPECT_EQ(env("LD_LIBRARY_PATH"), "/opt/first:/usr/lib/:/opt/plx/lib:/opt/java/lib");
}

// "/usr/lib/:" and the list must fit 1024 bytes with the terminating zero; a
// longer list is refused whole instead of being cut inside a directory name.
TEST(SetLibpath, RefusesAListThatDoesNotFit) {
  SavedVariable saved("LD_LIBRARY_PATH");
  unsetenv("LD_LIBRARY_PATH");
  const std::string prefix = "/usr/lib/:";
  // "/usr/lib/:" is 10 characters, so this 1014-character list makes 1024 and leaves no room for
  // the zero; one character fewer fits exactly.
  const std::string too_long(1024 - prefix.size(), 'd');
  kelu_set_libpath(too_long.c_str());
  kelu_set_libpath(nullptr);
  EXPECT_EQ(env("LD_LIBRARY_PATH"), std::nullopt);

  const std::string longest(too_long.size() - 1, 'd');
  kelu_set_libpath(longest.c_str());
  EXPECT_EQ(env("LD_LIBRARY_PATH"), prefix + longest);
}

TEST(FileLocks, DoNothingAndReturnOne) {
  EXPECT_EQ(kelu_lock_file(0, 0), 1);
  EXPECT_EQ(kelu_unlock_file(-1, 7), 1);
}

}  // namespace
