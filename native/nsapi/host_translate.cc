// request_translate_uri: the server's own URI-to-path mapping from the object
// set: the first "from"/"dir" prefix that covers the URI, else the first
// "root" (the document root).
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host_config.h"
#include "host_internal.h"

namespace nsapi_host {
namespace {

// A ".." segment would climb out of the mapped directory.
bool climbs(std::string_view uri) {
  while (!uri.empty()) {
    const auto slash = uri.find('/');
    if (uri.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    uri.remove_prefix(slash + 1);
  }
  return false;
}

// "/docs" covers "/docs" and "/docs/a", not "/docsa".
bool covers(std::string_view prefix, std::string_view uri) {
  if (prefix.empty() || uri.substr(0, prefix.size()) != prefix) return false;
  return prefix.back() == '/' || uri.size() == prefix.size() || uri[prefix.size()] == '/';
}

std::string join(std::string_view dir, std::string_view rest) {
  std::string path(dir);
  const bool dir_slash = !path.empty() && path.back() == '/';
  const bool rest_slash = !rest.empty() && rest.front() == '/';
  if (dir_slash && rest_slash) {
    rest.remove_prefix(1);
  } else if (!dir_slash && !rest_slash && !rest.empty()) {
    path += '/';
  }
  path += rest;
  return path;
}

// Walks the directives in configuration order, like the plug-in's alias table.
template <typename Fn>
void for_each_directive(const httpd_objset *os, Fn &&fn) {
  for (int o = 0; o < impl::objset_get_number(os); ++o) {
    const httpd_object *obj = impl::objset_get_object(os, o);
    for (int t = 0; t < impl::object_get_num_directives(obj); ++t) {
      const dtable *dt = impl::object_get_directive_table(obj, t);
      for (int d = 0; d < impl::directive_table_get_num_directives(dt); ++d) {
        if (!fn(impl::directive_get_pblock(impl::directive_table_get_directive(dt, d)))) return;
      }
    }
  }
}

std::optional<std::string> translate(std::string_view uri, const httpd_objset *os) {
  std::optional<std::string> mapped;
  std::optional<std::string> root;
  for_each_directive(os, [&](const pblock *pb) {
    const char *from = impl::pblock_findval("from", pb);
    const char *dir = impl::pblock_findval("dir", pb);
    if (from != nullptr && dir != nullptr) {
      if (covers(from, uri)) mapped = join(dir, uri.substr(std::strlen(from)));
    } else if (const char *r = impl::pblock_findval("root", pb); r != nullptr && !root) {
      root = join(r, uri);
    }
    return !mapped;
  });
  return mapped ? mapped : root;
}

}  // namespace

namespace impl {

char *request_translate_uri(char *uri, Session *) {
  if (uri == nullptr || uri[0] != '/' || climbs(uri)) return nullptr;
  const HostConfig &config = current_config();
  const auto path = translate(uri, config.objset != nullptr ? config.objset->get() : nullptr);
  if (!path || path->size() >= static_cast<std::size_t>(INT_MAX)) return nullptr;
  auto *out = static_cast<char *>(table().f_system_calloc(static_cast<int>(path->size() + 1)));
  if (out != nullptr) std::memcpy(out, path->data(), path->size());
  return out;
}

}  // namespace impl
}  // namespace nsapi_host
