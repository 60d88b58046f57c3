// Java classpath construction: the configured entries, fixed directories
// below the server root, the archives found in every directory of the list,
// and optionally the process's own classpath variable.
#include "classpath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "classpath_internal.h"
#include "handles.h"
#include "kel_logger.h"
#include "results.h"
#include "strings_internal.h"
#include "validate.h"

namespace {

// Longest full path of a directory entry, terminating zero included. Longer
// ones are skipped with a warning rather than cut into a wrong path.
constexpr std::size_t kEntryPathSize = 5120;

using kel::DirHandle;
using kel::text::heap_copy;

// list ":" item, or the item alone when the list is empty.
void append(std::string &list, std::string_view item) {
  if (!list.empty()) list += ':';
  list += item;
}

// The test is a substring search over the whole path, so a backup copy such
// as "x.jar.orig" counts as an archive.
bool is_archive(std::string_view path) {
  return path.find(".jar") != std::string_view::npos ||
         path.find(".zip") != std::string_view::npos;
}

bool exists(const std::string &path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// The archives of dir joined by ":", or nothing when it cannot be opened.
std::optional<std::string> archives_in(const char *dir, kel_logger *logger) {
  kel_log(logger, KEL_LOG_TRACE, "Enterred get_jars_from_dir %s", dir);
  std::string prefix = dir;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';

  const DirHandle handle(opendir(prefix.c_str()));
  if (!handle) {
    kel_log(logger, KEL_LOG_ERROR, "Can't open directory %s\n", prefix.c_str());
    return std::nullopt;
  }
  std::string archives;
  std::string path;
  while (const dirent *entry = readdir(handle.get())) {
    if (entry->d_ino == 0) continue;
    const std::string_view name = entry->d_name;
    if (prefix.size() + name.size() >= kEntryPathSize) {
      kel_log(logger, KEL_LOG_WARNING, "get_jars_from_dir : path %s%s is too long, skipped\n",
              prefix.c_str(), entry->d_name);
      continue;
    }
    path.assign(prefix).append(name);
    if (is_archive(path)) append(archives, path);
  }
  kel_log(logger, KEL_LOG_TRACE, "Exitting get_jars_from_dir");
  return archives;
}

// Configured entries first, then the fixed directories below the server
// root; the last two only when they exist.
std::string work_list(std::string_view root, std::string_view configured) {
  std::string list(configured);
  const std::string base = std::string(root) + "/";
  append(list, base + "lib");
  append(list, base + "web/admin/classes");
  for (const auto *optional_dir : {"properties/ejs", "deployedEJBs"}) {
    const std::string path = base + optional_dir;
    if (exists(path)) append(list, path);
  }
  return list;
}

// Each entry of the list, directories followed directly by their archives.
std::string expand(const std::string &list, kel_logger *logger) {
  std::string result;
  kel::for_each_classpath_entry(list, [&](const std::string &entry) {
    append(result, entry);
    if (is_dir(entry.c_str()) == 0) return;
    if (const auto archives = archives_in(entry.c_str(), logger);
        archives && !archives->empty()) {
      kel_log(logger, KEL_LOG_TRACE, "append jars from dir to classpath: %s", archives->c_str());
      append(result, *archives);
    }
  });
  return result;
}

// "CLASSPATH", else "classpath"; null when neither is set.
const char *system_classpath() {
  const char *value = std::getenv("CLASSPATH");
  return value != nullptr ? value : std::getenv("classpath");
}

char *construct(kel_logger *logger, const char *root, int use_system, const char *configured) {
  kel_log(logger, KEL_LOG_TRACE, "Entering construct_classpath:%s",
          configured != nullptr ? configured : "NULL");
  if (configured == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "ERROR: config CLASSPATH is [%s]\n", "NULL");
    return nullptr;
  }
  if (root == nullptr) {
    kel::log_wrong_input("construct_classpath", logger);
    return nullptr;
  }
  std::string result = expand(work_list(root, configured), logger);
  if (use_system != 0) {
    const char *system = system_classpath();
    if (system == nullptr) {
      kel_log(logger, KEL_LOG_ERROR, "ERROR: can't find system environment variable [%s]",
              "CLASSPATH");
      return nullptr;
    }
    // An empty variable would leave an empty last entry, which the JVM reads
    // as the current directory.
    if (*system != '\0') append(result, system);
  }
  kel_log(logger, KEL_LOG_TRACE,
          validate_classpath(logger, result.c_str()) == 0 ? "failed classpath validation\n"
                                                           : "successful classpath validation\n");
  kel_log(logger, KEL_LOG_TRACE, "exiting construct_classpath():%s", result.c_str());
  return heap_copy(result);
}

}  // namespace

extern "C" char *construct_classpath(kel_logger *logger, const char *root, int use_system,
                                     const char *configured) {
  try {
    return construct(logger, root, use_system, configured);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

extern "C" char *get_jars_from_dir(const char *dir, kel_logger *logger) {
  if (dir == nullptr) {
    kel::log_wrong_input("get_jars_from_dir", logger);
    return nullptr;
  }
  try {
    const auto archives = archives_in(dir, logger);
    return archives ? heap_copy(*archives) : nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

extern "C" char *classpath_append(char *list, char *item) {
  // Both texts are ours from here on, whatever the outcome.
  const std::unique_ptr<char, decltype(&std::free)> owned_list(list, &std::free);
  const std::unique_ptr<char, decltype(&std::free)> owned_item(item, &std::free);
  if (item == nullptr) return nullptr;
  const std::string_view head = list != nullptr ? list : "";
  const std::string_view tail = item;
  const std::size_t size = head.size() + (head.empty() ? 0 : 1) + tail.size() + 1;
  auto *joined = static_cast<char *>(std::malloc(size));
  if (joined == nullptr) return nullptr;
  char *out = joined;
  if (!head.empty()) {
    std::memcpy(out, head.data(), head.size());
    out += head.size();
    *out++ = ':';
  }
  std::memcpy(out, tail.data(), tail.size());
  out[tail.size()] = '\0';
  return joined;
}
