// Search-path variables of the process environment, and the file-lock
// stand-ins. The environment functions take no lock: they belong to start-up,
// before other threads read the environment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "open_se_util.h"

namespace {

constexpr std::size_t kLibpathBufferSize = 1024;
constexpr char kLibpathVariable[] = "LD_LIBRARY_PATH";

}  // namespace

extern "C" void kelu_set_env_var(const char *name, const char *value) {
  if (name == nullptr || value == nullptr) return;
  // setenv copies the text and keeps the copies it replaces reachable, so
  // repeated calls leave no orphaned buffers behind (putenv of a heap buffer
  // would lose the previous one each time). A failed allocation leaves the
  // environment as it was, as does a name that is empty or holds "=".
  try {
    std::string list;
    if (const char *current = std::getenv(name); current != nullptr) {
      list = current;
      list += ':';
    }
    list += value;
    setenv(name, list.c_str(), 1);
  } catch (const std::bad_alloc &) {
  }
}

extern "C" void kelu_set_libpath(const char *paths) {
  if (paths == nullptr) return;
  char list[kLibpathBufferSize];
  const int length = std::snprintf(list, sizeof list, "/usr/lib/:%s", paths);
  // A list that does not fit is refused whole: a cut directory name would
  // point the loader at the wrong place.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof list) return;
  kelu_set_env_var(kLibpathVariable, list);
  sleep(1);
}

extern "C" int kelu_lock_file(int, int) { return 1; }

extern "C" int kelu_unlock_file(int, int) { return 1; }
