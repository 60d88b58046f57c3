// HTTP/1.x text on both sides of the host: the request head a client sends
// (to fill a HostRequest) and the response a client receives (the status line
// and headers that protocol_start_response writes, and the parsed form tests
// assert on).
#ifndef NSAPI_HOST_HTTP_H
#define NSAPI_HOST_HTTP_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_api.h"
#include "host_pblock.h"
#include "host_request.h"
#include "nsapi.h"

namespace nsapi_host {

// "METHOD target PROTOCOL" and "Name: value" lines up to the empty line (CRLF
// or LF line ends; a line starting with a blank continues the header above).
// The target splits at its first '?' into uri and query. Names keep their
// spelling here (HostRequest lower-cases them); repeated names stay repeated.
// srvhdrs keep RequestFields' default. nullopt with *error on a malformed
// head.
NSHOST_API std::optional<RequestFields> parse_request_head(std::string_view head,
                                                           std::string *error = nullptr);

// The standard reason phrase of a status code, or "Unknown".
NSHOST_API std::string_view reason_phrase(int status);

// "HTTP/1.1 status reason\r\n", "name: value\r\n" for every pair of srvhdrs in
// walk order but "status" (protocol_status keeps the status line's text
// there), then "\r\n". CR and LF inside the reason, names or values are
// sent as blanks so that no text can add a header or end the head.
NSHOST_API std::string format_response_head(int status, std::string_view reason,
                                            const pblock *srvhdrs);

struct NSHOST_API Response {
  bool has_head = false;  // a complete status line and header block arrived
  std::string protocol;   // "HTTP/1.1"
  int status = 0;
  std::string reason;
  ParamList headers;      // as sent, in order
  std::string body;       // everything after the head

  // The first header of that name (letter case ignored), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> headers_named(std::string_view name) const;
};

// Splits the bytes written to a client. Without a complete head: has_head is
// false and body holds all bytes.
NSHOST_API Response parse_response(std::string_view bytes);

}  // namespace nsapi_host

#endif  // NSAPI_HOST_HTTP_H
