// Owning handles for what the library opens or allocates with a C release
// function: files, directories, property tables. Not exported.
#ifndef KEL_HANDLES_H
#define KEL_HANDLES_H

#include <dirent.h>

#include <cstdio>
#include <memory>

#include "kel_logger.h"
#include "property.h"

namespace kel {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
  void operator()(DIR *dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Destroys a table from load_properties, logging through logger (may be null).
struct PropertiesDeleter {
  kel_logger *logger = nullptr;
  void operator()(props_t *table) const { destroy_properties(table, logger); }
};
using PropertiesHandle = std::unique_ptr<props_t, PropertiesDeleter>;

}  // namespace kel

#endif  // KEL_HANDLES_H
