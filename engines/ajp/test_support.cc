#include "test_support.h"

#include <stdexcept>

namespace ajptest {

Props::Props(const std::string &text) : path_(dir_.write("bootstrap.properties", text)) {
  props_ = load_properties(path_.c_str(), nullptr);
  if (props_ == nullptr) throw std::runtime_error("cannot load " + path_);
}

Props::~Props() { destroy_properties(props_, nullptr); }

}  // namespace ajptest
