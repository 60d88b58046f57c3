// The NSAPI functions a configuration can name: built-ins and those that
// Init fn="load-modules" registers from shared libraries.
#ifndef NSHOST_FUNCTIONS_H
#define NSHOST_FUNCTIONS_H

#include <map>
#include <string>
#include <string_view>

#include "nsapi.h"

namespace nshost {

using NsapiFn = int (*)(pblock *pb, Session *sn, Request *rq);

class FunctionTable {
 public:
  void Register(std::string name, NsapiFn fn) { functions_[std::move(name)] = fn; }
  // Null when no function has this name.
  NsapiFn Find(std::string_view name) const;

 private:
  std::map<std::string, NsapiFn, std::less<>> functions_;
};

// Init fn="load-modules": opens shlib (RTLD_NOW | RTLD_GLOBAL, so libraries
// loaded later - an engine - resolve against it) and registers each name of
// funcs (separated by commas or blanks) under that name; a '-' in a name is
// looked up in the library as '_', as real servers do. The library stays loaded for the
// life of the process. false with *error naming the library or function.
bool LoadModules(const std::string &shlib, std::string_view funcs, FunctionTable *table,
                 std::string *error);

}  // namespace nshost

#endif  // NSHOST_FUNCTIONS_H
