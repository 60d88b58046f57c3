// Shared by the classpath construction and its validation.
#ifndef KEL_CLASSPATH_INTERNAL_H
#define KEL_CLASSPATH_INTERNAL_H

#include <string>
#include <string_view>

namespace kel {

// Calls fn(const std::string &) with each entry of a ':'-separated list, in
// order, as a terminated text; empty entries ("a::b", a trailing ':') are
// skipped.
template <typename Fn>
void for_each_classpath_entry(std::string_view list, Fn &&fn) {
  std::string entry;
  while (!list.empty()) {
    const auto end = list.find(':');
    entry.assign(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (!entry.empty()) fn(entry);
  }
}

}  // namespace kel

#endif  // KEL_CLASSPATH_INTERNAL_H
