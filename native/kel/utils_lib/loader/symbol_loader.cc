/*
 * Loads a library and looks up one symbol, recording in a Symbol whether the load or the lookup
 * failed, together with the loader's code and text. load_symbol turns each failure into one error
 * line and returns the address, null on failure.
 */
#include "symbol_loader.h"

namespace kel::loader {

Symbol find_symbol(const char *path, const char *name) {
  Symbol symbol;
  void *handle = nullptr;
  symbol.code = DosLoadModule(symbol.loader_text.data(), kLoaderTextLimit, path, &handle);
  if (symbol.code != to_c(LoadStatus::kOk)) {
    symbol.status = LoadStatus::kNotLoaded;
    return symbol;
  }
  symbol.code = DosQueryProcAddr(handle, 1, name, &symbol.address);
  if (symbol.code != to_c(LoadStatus::kOk)) {
    // A failed lookup yields a null address whatever the lookup left behind.
    symbol.address = nullptr;
    symbol.status = LoadStatus::kSymbolNotFound;
  }
  return symbol;
}

kel_proc load_symbol(const char *path, const char *name, const char *library, kel_logger *logger) {
  const Symbol symbol = find_symbol(path, name);
  switch (symbol.status) {
    case LoadStatus::kNotLoaded:
      kel_log(logger, KEL_LOG_ERROR, "Error %d loading %s [%s]: %s\n", symbol.code, library, path,
              symbol.loader_text.data());
      break;
    case LoadStatus::kSymbolNotFound:
      kel_log(logger, KEL_LOG_ERROR,
              "Error loading function pointer for [%s] from [%s]: Error %d\n", name, path,
              symbol.code);
      break;
    default:
      break;
  }
  return symbol.address;
}

}  // namespace kel::loader
