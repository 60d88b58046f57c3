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
  std::string target;
  bool in_value = false;
  bool complete = false;
};

Collector *CollectorOf(http_parser *parser) { return static_cast<Collector *>(parser->data); }

int OnUrl(http_parser *parser, const char *at, std::size_t length) {
  CollectorOf(parser)->target.append(at, length);
  return 0;
}

int OnHeaderField(http_parser *parser, const char *at, std::size_t length) {
  Collector *c = CollectorOf(parser);
  if (c->in_value || c->head->headers.empty()) c->head->headers.emplace_back();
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

// RFC 9110 token characters. The packaged parser is built lenient and lets
// a blank through in a header name; we do not.
bool IsToken(std::string_view name) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 ||
           kSpecials.find(ch) != std::string_view::npos;
  });
}

}  // namespace

const std::string *RequestHead::find(std::string_view lower_name) const {
  for (const auto &[name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

HeadResult ParseRequestHead(std::string_view bytes, RequestHead *head,
                            std::size_t scan_from) {
  // The empty line may straddle the previous scan's end.
  const std::size_t from = scan_from >= 2 ? scan_from - 2 : 0;
  const std::size_t end = FindHeadEnd(bytes.substr(0, kMaxHeadBytes + 1), from);
  if (end == std::string_view::npos) {
    return bytes.size() > kMaxHeadBytes ? Bad(431) : HeadResult{};
  }

  *head = RequestHead{};
  Collector collector;
  collector.head = head;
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
  // Origin form only ("/path?query"); absolute, authority and "*" forms are
  // not served here.
  if (collector.target.empty() || collector.target.front() != '/') return Bad(400);
  const auto question = collector.target.find('?');
  head->uri = collector.target.substr(0, question);
  if (question != std::string::npos) head->query = collector.target.substr(question + 1);
  head->method = http_method_str(static_cast<http_method>(parser.method));
  head->protocol = "HTTP/1." + std::to_string(parser.http_minor);
  head->keep_alive = http_should_keep_alive(&parser) != 0;
  return {HeadStatus::kComplete, end, 0};
}

}  // namespace nshost
