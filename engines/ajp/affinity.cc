/*
 * Finds the session routes and clone ids that sticky routing uses. SessionRoutes looks first at
 * the URI's ";name=" path parameter and then at every Cookie header, collecting the text after the
 * last dot of each id. The routes are views into the request's own strings, so they are valid only
 * while those strings live. PrefixCloneId hands the clone-id-first form to the plug-in's utility
 * functions.
 */
#include "affinity.h"

#include <strings.h>

#include "open_se_util.h"

namespace ajp {
namespace {

// "X.a.b.r3" gives "r3". "X." and "X" give nothing, because the dot must exist and must not be
// last.
void AddRoute(std::string_view id, std::vector<std::string_view> &routes) {
  const std::size_t dot = id.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < id.size()) routes.push_back(id.substr(dot + 1));
}

// Only the first matching parameter counts. For "/a;other=1;sid=X.r1/b" the name check fails at
// "other" and the loop moves to the next ';'. It then takes "X.r1", which ends at '/'.
void PathRoutes(std::string_view uri, std::string_view name,
                std::vector<std::string_view> &routes) {
  std::size_t at = 0;
  while ((at = uri.find(';', at)) != std::string_view::npos) {
    ++at;
    // The name must start right after ';', so ";xsid=" does not match "sid". substr clips at the
    // end of the URI, so a trailing ";sid" with no '=' simply fails.
    if (uri.substr(at, name.size()) != name || uri.substr(at + name.size(), 1) != "=") continue;
    const std::size_t start = at + name.size() + 1;
    const std::size_t end = uri.find_first_of(";/?#", start);
    // With no delimiter, the npos length takes the rest of the URI.
    AddRoute(uri.substr(start, end == std::string_view::npos ? end : end - start), routes);
    return;
  }
}

void CookieRoutes(std::string_view header, std::string_view name,
                  std::vector<std::string_view> &routes) {
  std::size_t at = 0;
  while (at < header.size()) {
    // Pairs split on ',' as well as ';', so `sid="Q.r4", sid=Z.r5` yields two pairs.
    std::size_t end = header.find_first_of(";,", at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(at, end - at);
    at = end + 1;
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    // The name is compared with case, and only at the start of the pair, so "xsid" and "sid2" do
    // not count.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      std::string_view value = pair.substr(name.size() + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      AddRoute(value, routes);
    }
  }
}

}  // namespace

std::vector<std::string_view> SessionRoutes(const kel_request_stub &request,
                                            std::string_view name) {
  std::vector<std::string_view> routes;
  // An empty name would match every "=value" pair, so it yields no routes.
  if (name.empty()) return routes;
  if (request.req_uri != nullptr) PathRoutes(request.req_uri, name, routes);
  for (int i = 0; i < request.header_count; ++i) {
    const char *header = request.header_names[i];
    // The header name is compared ignoring case, so "COOKIE" counts but "Set-Cookie" does not.
    if (header != nullptr && request.header_values[i] != nullptr &&
        strcasecmp(header, "cookie") == 0) {
      CookieRoutes(request.header_values[i], name, routes);
    }
  }
  return routes;
}

int PrefixCloneId(const kel_request_stub &request, const std::string &name) {
  const char *start = nullptr;
  int length = 0;
  int clone = -1;
  // Any failure gives -1: locating fails, finds no start, or the text does not parse.
  if (kelu_locate_clone_id_in_session_state(&request, name.c_str(), &start, &length,
                                            nullptr) != 0 ||
      start == nullptr || kelu_parse_session_state_to_clone_id(start, &clone) != 0) {
    return -1;
  }
  return clone;
}

}  // namespace ajp
