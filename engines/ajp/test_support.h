// For the engine's tests: bootstrap tables from text, request stubs with
// recording callbacks, and a scripted AJP backend on loopback.
#ifndef AJP_TEST_SUPPORT_H
#define AJP_TEST_SUPPORT_H

#include <memory>
#include <string>

#include "property.h"
#include "temp_dir.h"

namespace ajptest {

// A bootstrap table loaded (by the exported reader) from the given text.
class Props {
 public:
  explicit Props(const std::string &text);
  ~Props();
  Props(const Props &) = delete;
  Props &operator=(const Props &) = delete;
  props_t *get() const { return props_; }
  const std::string &path() const { return path_; }

 private:
  nstest::TempDir dir_;
  std::string path_;
  props_t *props_ = nullptr;
};

}  // namespace ajptest

#endif  // AJP_TEST_SUPPORT_H
