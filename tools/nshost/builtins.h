// nshost's built-in NSAPI functions:
//   NameTrans fn="pfx2dir" from="/manual" dir="/srv/manual"
//   NameTrans fn="document-root" root="/srv/www"
//   Service   fn="send-file"
// NameTrans functions rewrite the request variable "ppath" (the host sets it
// to the URI first); send-file serves the file that "ppath" names, with the
// content type of mime.types.
#ifndef NSHOST_BUILTINS_H
#define NSHOST_BUILTINS_H

#include <optional>
#include <string>
#include <string_view>

#include "content_types.h"
#include "functions.h"

namespace nshost {

// The path for uri under a from -> dir mapping: "/manual/a.txt" with from
// "/manual" and dir "/srv/m" gives "/srv/m/a.txt". A prefix matches only
// whole segments ("/manualx" is not under "/manual"). nullopt: no match.
std::optional<std::string> MapPrefix(std::string_view uri, std::string_view from,
                                     std::string_view dir);

int Pfx2Dir(pblock *pb, Session *sn, Request *rq);
int DocumentRoot(pblock *pb, Session *sn, Request *rq);
int SendFile(pblock *pb, Session *sn, Request *rq);

// Registers the three under their configuration names; send-file types its
// files from mime (which must outlive every request).
void RegisterBuiltins(FunctionTable *table, const ContentTypes *mime);

}  // namespace nshost

#endif  // NSHOST_BUILTINS_H
