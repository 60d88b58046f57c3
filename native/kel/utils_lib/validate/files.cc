// File-system tests (stat, symbolic links followed) and path normalisation.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "results.h"
#include "validate.h"
#include "validate_internal.h"

namespace {

// The status of path, or false when there is none (null path included).
bool status_of(const char *path, struct stat *status) {
  // stat follows symbolic links: a link to a folder reports the folder, and a dangling link has no
  // status at all.
  return path != nullptr && stat(path, status) == 0;
}

}  // namespace

extern "C" int is_dir(const char *path) {
  struct stat status {};
  return status_of(path, &status) && S_ISDIR(status.st_mode) ? 1 : 0;
}

extern "C" int is_file(const char *path) {
  struct stat status {};
  // Anything that exists and is not a directory counts, devices such as /dev/null included.
  return status_of(path, &status) && !S_ISDIR(status.st_mode) ? 1 : 0;
}

extern "C" int is_file_read(const char *path) {
  struct stat status {};
  // Only the owner read bit is tested, not the calling process's own access; a directory with that
  // bit passes too.
  return status_of(path, &status) && (status.st_mode & S_IRUSR) != 0 ? 1 : 0;
}

int validate_dir(const char *path, kel_logger *logger) {
  // Gives 0 for a directory; anything else gives 1 and one log line.
  if (is_dir(path) == 1) return kel::to_c(kel::Check::kValid);
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in %s, %s is not a directory\n",
          "validate_dir", path != nullptr ? path : "NULL");
  return kel::to_c(kel::Check::kInvalid);
}

void replace_chars(char *text, char from, char to) {
  if (text == nullptr) return;
  char *end = text + std::strlen(text);
  std::replace(text, end, from, to);
}

void convert_path(char *path) {
  if (path == nullptr) return;
  replace_chars(path, '\\', '/');
  const size_t length = std::strlen(path);
  // Only one trailing '/' is removed: "a//" becomes "a/", and "/" becomes empty.
  if (length > 0 && path[length - 1] == '/') path[length - 1] = '\0';
}
