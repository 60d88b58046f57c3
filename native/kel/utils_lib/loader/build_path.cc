// Joining a directory and a file name into a caller's buffer.
#include <cstring>
#include <string_view>

#include "loadlib.h"
#include "results.h"

using kel::LoadStatus;

// An empty directory stands for the current one: the result is the file name
// alone, not "/" + file, which would point at the root. The capacity check is
// the same either way (room for a separator is always required).
extern "C" int build_path(char *out, const unsigned *capacity, const char *dir,
                          const char *file) {
  if (out == nullptr || capacity == nullptr) return kel::to_c(LoadStatus::kWrongInput);
  if (*capacity > 0) out[0] = '\0';
  if (dir == nullptr || file == nullptr) return kel::to_c(LoadStatus::kWrongInput);

  const std::string_view directory(dir);
  const std::string_view name(file);
  if (directory.size() + name.size() + 2 >= *capacity) return kel::to_c(LoadStatus::kDoesNotFit);

  std::size_t at = 0;
  std::memcpy(out, directory.data(), directory.size());
  at += directory.size();
  if (!directory.empty() && directory.back() != '/') out[at++] = '/';
  std::memcpy(out + at, name.data(), name.size());
  out[at + name.size()] = '\0';
  return kel::to_c(LoadStatus::kOk);
}

extern "C" int is_absolute(const char *path) {
  return path != nullptr && std::strpbrk(path, "/\\") != nullptr ? 1 : 0;
}
