// The server's configuration files, as text: magnus.conf (server settings and
// Init directives) and obj.conf (objects of per-request directives).
//
// Both files are lines of directives. A directive line is a keyword followed
// by name=value parameters; values are quoted ("a b") or bare (up to the next
// blank). '#' starts a comment line; a line that starts with a blank continues
// the directive above it. Parsing takes text, so tests feed strings; reading
// the file is a separate step.
#ifndef NSHOST_CONF_FILE_H
#define NSHOST_CONF_FILE_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server.h"

namespace nshost {

using ParamList = std::vector<std::pair<std::string, std::string>>;

struct Directive {
  std::string keyword;  // "Init", "AuthTrans", "NameTrans", "Service", ...
  ParamList params;     // in the order written; "fn" among them
  int line = 0;         // where it starts, for messages

  // The value of a parameter, or null.
  const std::string *find(std::string_view name) const;
};

struct ServerObject {
  std::string name;
  std::vector<Directive> directives;  // in file order
};

struct MagnusConf {
  std::string server_name = "localhost";
  int port = 80;
  std::string address = "127.0.0.1";
  std::string error_log = "errors";
  // Worker threads, limits and deadlines: the directives of the settings
  // table (server_settings.h).
  ServerOptions server;
  std::vector<Directive> inits; // in file order
};

// "name=value name2="value two"" -> pairs. nullopt with *error set on a
// malformed text (missing '=', unterminated quote, empty name).
std::optional<ParamList> ParseParams(std::string_view text, std::string *error);

// nullopt with *error ("magnus.conf:7: ...") on the first bad line.
std::optional<MagnusConf> ParseMagnusConf(std::string_view text, std::string *error);
std::optional<std::vector<ServerObject>> ParseObjConf(std::string_view text,
                                                      std::string *error);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadTextFile(const std::string &path);

}  // namespace nshost

#endif  // NSHOST_CONF_FILE_H
