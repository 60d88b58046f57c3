// Loading a library by path and looking up one of its symbols, the one way
// every caller in the product does it; not exported.
#ifndef KEL_SYMBOL_LOADER_H
#define KEL_SYMBOL_LOADER_H

#include <array>

#include "kel_logger.h"
#include "loadlib.h"
#include "results.h"

namespace kel::loader {

// The loader's error text is copied up to this many characters.
inline constexpr int kLoaderTextLimit = 255;

// A symbol of a library, or why there is none: status kNotLoaded with the
// loader's code and text, or kSymbolNotFound with the lookup's code.
struct Symbol {
  kel_proc address = nullptr;
  LoadStatus status = LoadStatus::kOk;
  int code = 0;
  std::array<char, kLoaderTextLimit + 1> loader_text{};
};

// Loads the library at path (RTLD_NOW | RTLD_GLOBAL, never unloaded) and
// looks up name in it.
Symbol find_symbol(const char *path, const char *name);

// find_symbol, with a failure logged at Error in the loader's words:
//   "Error <code> loading <library> [<path>]: <loader text>\n"
//   "Error loading function pointer for [<name>] from [<path>]: Error <code>\n"
// library says what was loaded ("kel router library"). Null on failure.
kel_proc load_symbol(const char *path, const char *name, const char *library, kel_logger *logger);

}  // namespace kel::loader

#endif  // KEL_SYMBOL_LOADER_H
