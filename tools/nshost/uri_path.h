// The path of a request URI as the server's functions see it: percent
// escapes decoded, and refused when it could leave the mapped folders.
#ifndef NSHOST_URI_PATH_H
#define NSHOST_URI_PATH_H

#include <optional>
#include <string>
#include <string_view>

namespace nshost {

// "/a%20b/c" -> "/a b/c". nullopt for a malformed escape, an escaped zero
// byte, or a ".." segment (before or after decoding).
std::optional<std::string> DecodeUriPath(std::string_view path);

}  // namespace nshost

#endif  // NSHOST_URI_PATH_H
