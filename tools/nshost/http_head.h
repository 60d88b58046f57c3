// The head of an HTTP/1.x request (request line and headers), parsed from
// the raw bytes a client sent. The bytes after the head (the body, or the
// next request) are left to the caller.
//
// The parser is Debian's http-parser (libhttp-parser): we find the empty line
// that ends the head, then hand exactly the head to it, so it validates the
// request line, the header syntax and Content-Length while the body stays in
// the connection's buffer for the plug-in to read.
#ifndef NSHOST_HTTP_HEAD_H
#define NSHOST_HTTP_HEAD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nshost {

struct RequestHead {
  std::string method;               // "GET"
  std::string uri;                  // path of the target, before any '?'; "*" for OPTIONS *
  std::optional<std::string> query; // after the first '?', without it
  std::string protocol;             // "HTTP/1.1"
  // Names in lower case, in the order sent; repeated names stay repeated.
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t content_length = 0; // 0 without the header
  bool keep_alive = false;          // the client allows another request

  const std::string *find(std::string_view lower_name) const;
};

enum class HeadStatus {
  kIncomplete,  // no empty line yet: read more
  kComplete,    // *head filled; head_length bytes belong to it
  kBad,         // answer with http_status and close the connection
};

struct HeadResult {
  HeadStatus status = HeadStatus::kIncomplete;
  std::size_t head_length = 0;  // kComplete: bytes of request line and headers
  int http_status = 0;          // kBad: 400, 411, 413, 414, 431, 501, 505
};

// Largest head accepted (request line and headers together).
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Largest request line accepted (a longer target gets 414).
constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
// Largest body accepted: the plug-in hands the length to the engine as int.
constexpr std::uint64_t kMaxBodyBytes = 0x7fffffff;

// Parses bytes, which hold what the client sent so far. scan_from is where
// the previous call stopped looking for the end of the head (the bytes before
// it are not searched again); pass 0 on the first call. A head with more
// than max_fields header fields gets 431, found at the first field too many
// (the rest is not parsed). Never reads beyond bytes; safe on any input.
HeadResult ParseRequestHead(std::string_view bytes, RequestHead *head, std::size_t scan_from,
                            std::size_t max_fields);

}  // namespace nshost

#endif  // NSHOST_HTTP_HEAD_H
