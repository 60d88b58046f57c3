// What nshost serves: the configuration read at start-up, the functions it
// names and the directives of the default object, bound to their functions.
// Built once before the first request; read-only afterwards.
#ifndef NSHOST_SITE_H
#define NSHOST_SITE_H

#include <memory>
#include <string>
#include <vector>

#include "conf_file.h"
#include "content_types.h"
#include "functions.h"
#include "host_objset.h"
#include "phases.h"

namespace nshost {

struct Site {
  MagnusConf magnus;
  ContentTypes mime;
  FunctionTable functions;
  std::vector<ServerObject> objects;               // obj.conf as written
  std::shared_ptr<nsapi_host::ObjectSet> objset;   // what the plug-in walks
  std::vector<BoundDirective> auth_trans, name_trans, service;
  std::vector<nsapi_host::PblockPtr> init_blocks;  // Init parameters, kept for good
};

// Reads magnus.conf, obj.conf and mime.types from the working directory.
// Warnings (directives of phases nshost does not run, a missing mime.types)
// go to *warnings. Null with *error on a file that cannot be used. The site
// does not move: functions keep pointers into it.
std::unique_ptr<Site> LoadSite(std::string *error, std::vector<std::string> *warnings);

// Runs the Init directives in order: load-modules registers functions, any
// other names a registered function called with the directive's parameters
// and "server-version" (LateInit="yes" is accepted: without worker processes
// every Init runs late).
// false with *error when one fails (an Init function's "error" parameter
// when it set one).
bool RunInits(Site *site, std::string *error);

// Binds the default object's AuthTrans, NameTrans and Service directives to
// their functions; false with *error naming an unknown function.
bool BindDirectives(Site *site, std::string *error);

}  // namespace nshost

#endif  // NSHOST_SITE_H
