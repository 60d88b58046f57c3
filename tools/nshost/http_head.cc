#include "http_head.h"

#include <http_parser.h>

#include <algorithm>
#include <cctype>

namespace nshost {
namespace {

// Where the head ends: just after the first empty line ("\n\n" or
// "\n\r\n"), or npos.
std::size_t FindHeadEnd(std::string_view bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != '\n' || i == 0) continue;
    if (bytes[i - 1] == '\n') return i + 1;
    if (bytes[i - 1] == '\r' && i >= 2 && bytes[i - 2] == '\n') return i + 1;
  }
  return std::string_view::npos;
}

struct Collector {
  RequestHead *head = nullptr;
  std::size_t max_fields = 0;
  std::string target;
  bool in_value = false;
  bool complete = false;
  bool too_many_fields = false;
};

Collector *CollectorOf(http_parser *parser) { return static_cast<Collector *>(parser->data); }

int OnUrl(http_parser *parser, const char *at, std::size_t length) {
  CollectorOf(parser)->target.append(at, length);
  return 0;
}

int OnHeaderField(http_parser *parser, const char *at, std::size_t length) {
  Collector *c = CollectorOf(parser);
  if (c->in_value || c->head->headers.empty()) {
    // Stops the parser: the fields past the bound are neither parsed nor
    // copied.
    if (c->head->headers.size() >= c->max_fields) {
      c->too_many_fields = true;
      return 1;
    }
    c->head->headers.emplace_back();
  }
  c->in_value = false;
  std::string &name = c->head->headers.back().first;
  for (std::size_t i = 0; i < length; ++i) {
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(at[i]))));
  }
  return 0;
}

int OnHeaderValue(http_parser *parser, const char *at, std::size_t length) {
  Collector *c = CollectorOf(parser);
  c->in_value = true;
  c->head->headers.back().second.append(at, length);
  return 0;
}

int OnHeadersComplete(http_parser *parser) {
  CollectorOf(parser)->complete = true;
  return 0;
}

HeadResult Bad(int status) { return {HeadStatus::kBad, 0, status}; }

bool IsAlnum(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }
bool IsHex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// RFC 9110 token characters. The packaged parser is built lenient and lets
// a blank through in a header name; we do not.
bool IsToken(std::string_view name) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char ch) {
    return IsAlnum(ch) || kSpecials.find(ch) != std::string_view::npos;
  });
}

// The methods the parser knows, CONNECT among them.
bool IsKnownMethod(std::string_view method) {
  static constexpr std::string_view kKnown[] = {
#define NSHOST_METHOD_NAME(num, name, string) #string,
      HTTP_METHOD_MAP(NSHOST_METHOD_NAME)
#undef NSHOST_METHOD_NAME
  };
  return std::find(std::begin(kKnown), std::end(kKnown), method) != std::end(kKnown);
}

// RFC 3986 reg-name and IPv4address: unreserved, pct-encoded, sub-delims.
bool IsRegName(std::string_view name) {
  constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      if (i + 2 >= name.size() || !IsHex(name[i + 1]) || !IsHex(name[i + 2])) return false;
      i += 2;
    } else if (!IsAlnum(name[i]) && kAllowed.find(name[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The Host field's value (RFC 9110 7.2): uri-host [ ":" port ], where the
// host is an IP literal in brackets or a reg-name (possibly empty).
bool IsValidHost(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = host.substr(1, close - 1);
    constexpr std::string_view kLiteral = ":.-_~!$&'()*+,;=";
    if (literal.empty() || !std::all_of(literal.begin(), literal.end(), [&](char ch) {
          return IsAlnum(ch) || kLiteral.find(ch) != std::string_view::npos;
        }))
      return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!IsRegName(host)) return false;
  }
  return std::all_of(port.begin(), port.end(), IsDigit);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The request line as far as it has arrived: the first line after any
// empty ones, without its line end; complete tells whether it ended.
struct RequestLine {
  std::string_view text;
  bool complete = false;
};

RequestLine FirstLine(std::string_view bytes) {
  const std::size_t start = std::min(bytes.find_first_not_of("\r\n"), bytes.size());
  bytes.remove_prefix(start);
  const std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return {bytes, false};
  std::string_view text = bytes.substr(0, end);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return {text, true};
}

// What the request line alone decides, before the parser sees the head: an
// over-long line (414, or 501 when even the method does not end within
// it), a version other than 1.x (505), a method the server does not
// implement or refuses (501). 0 when the line is left to the parser.
int JudgeRequestLine(const RequestLine &line) {
  if (line.text.size() > kMaxRequestLineBytes) {
    const std::string_view window = line.text.substr(0, kMaxRequestLineBytes);
    return window.find(' ') == std::string_view::npos ? 501 : 414;
  }
  if (!line.complete) return 0;
  const std::size_t method_end = line.text.find(' ');
  const std::size_t version_at = line.text.rfind(' ');
  if (method_end == std::string_view::npos || version_at == method_end) return 0;
  const std::string_view version = line.text.substr(version_at + 1);
  if (version.size() == 8 && version.starts_with("HTTP/") && IsDigit(version[5]) &&
      version[6] == '.' && IsDigit(version[7]) && version[5] != '1')
    return 505;
  const std::string_view method = line.text.substr(0, method_end);
  if (IsToken(method) && (!IsKnownMethod(method) || method == "CONNECT")) return 501;
  return 0;
}

// Splits the request target into the head's uri and query. Origin form
// ("/path?query"); absolute form ("http://authority/path?query"), whose
// authority then stands in for the Host field; asterisk form ("*") for
// OPTIONS only. False for any other target. authority receives the
// absolute form's authority, and is left alone otherwise.
bool SplitTarget(const std::string &target, RequestHead *head,
                 std::optional<std::string> *authority) {
  std::string_view path = target;
  if (target == "*") {
    if (head->method != "OPTIONS") return false;
    head->uri = target;
    return true;
  }
  if (!path.starts_with('/')) {
    std::size_t scheme_end = 0;
    if (StartsWithNoCase(path, "http://")) {
      scheme_end = 7;
    } else if (StartsWithNoCase(path, "https://")) {
      scheme_end = 8;
    } else {
      return false;
    }
    path.remove_prefix(scheme_end);
    const std::size_t authority_end = std::min(path.find_first_of("/?#"), path.size());
    const std::string_view found = path.substr(0, authority_end);
    // User information in the target is not accepted (RFC 9110 4.2.4).
    if (found.find('@') != std::string_view::npos || !IsValidHost(found)) return false;
    *authority = std::string(found);
    path.remove_prefix(authority_end);
  }
  const std::size_t question = path.find('?');
  head->uri = std::string(path.substr(0, question));
  if (head->uri.empty()) head->uri = "/";
  if (question != std::string_view::npos) head->query = std::string(path.substr(question + 1));
  return true;
}

// The Host field rules of RFC 9112 3.2: one at most, a valid value, present
// on HTTP/1.1. An absolute-form target's authority replaces the value sent.
bool SettleHost(RequestHead *head, const std::optional<std::string> &authority,
                bool http11) {
  std::string *host = nullptr;
  for (auto &[name, value] : head->headers) {
    if (name != "host") continue;
    if (host != nullptr) return false;
    host = &value;
    if (!IsValidHost(TrimBlanks(value))) return false;
  }
  if (host == nullptr && http11) return false;
  if (authority) {
    if (host != nullptr) {
      *host = *authority;
    } else {
      head->headers.emplace_back("host", *authority);
    }
  }
  return true;
}

}  // namespace

const std::string *RequestHead::find(std::string_view lower_name) const {
  for (const auto &[name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

HeadResult ParseRequestHead(std::string_view bytes, RequestHead *head, std::size_t scan_from,
                            std::size_t max_fields) {
  // The empty line may straddle the previous scan's end.
  const std::size_t from = scan_from >= 2 ? scan_from - 2 : 0;
  const std::size_t end = FindHeadEnd(bytes.substr(0, kMaxHeadBytes + 1), from);
  // The request line is judged within the head once its end is known, so
  // that bytes after the head never change the answer.
  const std::string_view line_bytes = end == std::string_view::npos ? bytes : bytes.substr(0, end);
  if (const int status =
          JudgeRequestLine(FirstLine(line_bytes.substr(0, kMaxRequestLineBytes + 1)));
      status != 0)
    return Bad(status);
  if (end == std::string_view::npos) {
    return bytes.size() > kMaxHeadBytes ? Bad(431) : HeadResult{};
  }

  *head = RequestHead{};
  Collector collector;
  collector.head = head;
  collector.max_fields = max_fields;
  http_parser parser;
  http_parser_init(&parser, HTTP_REQUEST);
  parser.data = &collector;
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_url = OnUrl;
  settings.on_header_field = OnHeaderField;
  settings.on_header_value = OnHeaderValue;
  settings.on_headers_complete = OnHeadersComplete;

  http_parser_execute(&parser, &settings, bytes.data(), end);
  if (collector.too_many_fields) return Bad(431);
  if (!collector.complete || HTTP_PARSER_ERRNO(&parser) != HPE_OK) return Bad(400);
  if (parser.http_major != 1) return Bad(505);
  for (const auto &header : head->headers) {
    if (!IsToken(header.first)) return Bad(400);
  }
  if (head->find("transfer-encoding") != nullptr) return Bad(411);
  if (head->find("content-length") != nullptr) {
    if (parser.content_length > kMaxBodyBytes) return Bad(413);
    head->content_length = parser.content_length;
  }
  head->method = http_method_str(static_cast<http_method>(parser.method));
  std::optional<std::string> authority;
  if (!SplitTarget(collector.target, head, &authority) ||
      !SettleHost(head, authority, parser.http_minor >= 1))
    return Bad(400);
  head->protocol = "HTTP/1." + std::to_string(parser.http_minor);
  head->keep_alive = http_should_keep_alive(&parser) != 0;
  return {HeadStatus::kComplete, end, 0};
}

}  // namespace nshost
