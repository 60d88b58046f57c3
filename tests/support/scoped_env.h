// Sets or unsets an environment variable for one scope and puts the old
// value back afterwards. Tests that use it must not run threads that read
// the environment meanwhile.
#ifndef NS_TEST_SCOPED_ENV_H
#define NS_TEST_SCOPED_ENV_H

#include <stdlib.h>

#include <optional>
#include <string>

namespace nstest {

class ScopedEnv {
 public:
  // A null value unsets the variable.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace nstest

#endif  // NS_TEST_SCOPED_ENV_H
