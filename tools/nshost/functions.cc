/*
 * Resolves plug-in functions by name. LoadModules opens a shared library, looks up each listed
 * name as a symbol and registers it in a FunctionTable, which Find later searches.
 */
#include "functions.h"

#include <dlfcn.h>

#include <algorithm>

namespace nshost {

NsapiFn FunctionTable::Find(std::string_view name) const {
  const auto found = functions_.find(name);
  return found == functions_.end() ? nullptr : found->second;
}

bool LoadModules(const std::string &shlib, std::string_view funcs, FunctionTable *table,
                 std::string *error) {
  // Never closed: the plug-in keeps threads and pointers into itself alive
  // until the process ends.
  void *handle = ::dlopen(shlib.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char *why = ::dlerror();
    *error = "load-modules: cannot load " + shlib + ": " + (why != nullptr ? why : "");
    return false;
  }
  constexpr std::string_view kSeparators = ", \t";
  std::size_t i = 0;
  int count = 0;
  while ((i = funcs.find_first_not_of(kSeparators, i)) != std::string_view::npos) {
    const std::size_t end = funcs.find_first_of(kSeparators, i);
    const std::string name(funcs.substr(i, end - i));
    // Moving i to the end when no separator follows makes the next search return npos, which ends
    // the loop.
    i = end == std::string_view::npos ? funcs.size() : end;
    // A '-' in a function's name stands for '_' in the library's symbol.
    std::string symbol_name = name;
    std::replace(symbol_name.begin(), symbol_name.end(), '-', '_');
    void *symbol = ::dlsym(handle, symbol_name.c_str());
    // Returns at the first missing symbol; names registered before it stay in the table, and the
    // library stays open.
    if (symbol == nullptr) {
      *error = "load-modules: " + shlib + " has no function " + name;
      return false;
    }
    // Registered under the name as given, dashes kept, so Find must use that spelling. Register
    // replaces an earlier function of the same name.
    table->Register(name, reinterpret_cast<NsapiFn>(symbol));
    ++count;
  }
  if (count == 0) {
    *error = "load-modules: no funcs given for " + shlib;
    return false;
  }
  return true;
}

}  // namespace nshost
