/*
 * Parses HTTP/1.x request heads into RequestFields, formats response heads from a pblock of server
 * headers, and splits the raw bytes written to a client into a Response. head_lines is the shared
 * line cutter: both parsers use it to break the head into lines and to find where the body starts.
 * Request parsing is strict and reports its first failure through *error. Response parsing never
 * fails and falls back to treating every byte as body. format_response_head passes every piece of
 * text through append_clean so CR and LF become blanks.
 */
#include "host_http.h"

#include <cstring>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace nsapi_host {
namespace {

// Only spaces and tabs are trimmed; CR and LF are never stripped here.
constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // Once a non-blank exists, find_last_not_of cannot be npos; for "  ab " first is 2 and last is
  // 3, so substr(2, 2) gives "ab".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  // The four-iterator std::equal compares lengths too, so "Host" and "Hos" are unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Splits text into lines at LF, dropping a CR before it; stops at the first
// empty line. The rest (after that empty line) goes to *rest.
std::vector<std::string_view> head_lines(std::string_view text, std::string_view *rest,
                                         bool *complete) {
  std::vector<std::string_view> lines;
  *complete = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // A final line without LF is not taken: it stays in *rest and *complete stays false, so "GET /
    // HTTP/1.1\r\nHost: a" yields one line with rest "Host: a".
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Only one CR is dropped, so "a\r\r\n" keeps a CR at its end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // *complete becomes true only on this empty line, and no empty line is ever pushed, so callers
    // may read front() of each line.
    if (line.empty()) {
      *complete = true;
      break;
    }
    lines.push_back(line);
  }
  *rest = text;
  return lines;
}

// Accepts visible ASCII except the separators, so space, control bytes, DEL and every byte from
// 0x80 up are refused.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

void append_clean(std::string &out, std::string_view text) {
  // Only the newly appended characters are scanned; text already in out is left as it was.
  const std::size_t start = out.size();
  out += text;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

struct Reason {
  int status;
  std::string_view phrase;
};

constexpr std::array<Reason, 40> kReasons = {{
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {305, "Use Proxy"}, {307, "Temporary Redirect"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
    {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
    {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
}};

}  // namespace

std::optional<RequestFields> parse_request_head(std::string_view head, std::string *error) {
  // *error is written only when the caller passed a place for it.
  const auto fail = [&](const char *why) -> std::optional<RequestFields> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  std::string_view rest;
  bool complete = false;
  // complete is not checked: a head without its empty line still parses the whole lines it has.
  const auto lines = head_lines(head, &rest, &complete);
  // Also hit when the head starts with an empty line.
  if (lines.empty()) return fail("no request line");

  const std::string_view request_line = lines.front();
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  // At least two spaces are needed; first equal to last means exactly one.
  if (first_space == std::string_view::npos || first_space == last_space) {
    return fail("request line is not \"METHOD target PROTOCOL\"");
  }
  RequestFields fields;
  fields.method = request_line.substr(0, first_space);
  // The target is everything between the first and last space, trimmed; "GET  /a  HTTP/1.1" has
  // spaces at 3 and 8, so substr(4, 4) is " /a " and the target is "/a".
  const std::string_view target = trim(request_line.substr(first_space + 1, last_space - first_space - 1));
  fields.protocol = request_line.substr(last_space + 1);
  // rfind from position 0 is a prefix test on "HTTP/"; a space inside the target, as in "GET /a b
  // HTTP/1.1", is refused.
  if (fields.method.empty() || target.empty() || target.find(' ') != std::string_view::npos ||
      !std::all_of(fields.method.begin(), fields.method.end(), is_token_char) ||
      fields.protocol.rfind("HTTP/", 0) != 0) {
    return fail("request line is not \"METHOD target PROTOCOL\"");
  }
  // Without '?' substr(0, npos) keeps the whole target and query keeps its default; "/a?x=1?y"
  // gives uri "/a" and query "x=1?y".
  const auto question = target.find('?');
  fields.uri = target.substr(0, question);
  if (question != std::string_view::npos) fields.query = target.substr(question + 1);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // front() is safe here because head_lines never returns an empty line.
    if (line.front() == ' ' || line.front() == '\t') {
      if (fields.headers.empty()) return fail("continuation line without a header");
      auto &value = fields.headers.back().second;
      const std::string_view more = trim(line);
      // Continuations join with one space; a blank-only continuation adds nothing, and an empty
      // value gets no leading space.
      if (!more.empty()) value += (value.empty() ? "" : " ") + std::string(more);
      continue;
    }
    const auto colon = line.find(':');
    // The name is not trimmed, so "Host : a" has a space in its name and is refused as malformed.
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), is_token_char)) {
      return fail("malformed header line");
    }
    // The value is trimmed; an empty value is kept as "".
    fields.headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
  }
  return fields;
}

std::string_view reason_phrase(int status) {
  for (const auto &r : kReasons) {
    // Linear search over the table; an unlisted code such as 299 falls through to "Unknown".
    if (r.status == status) return r.phrase;
  }
  return "Unknown";
}

std::string format_response_head(int status, std::string_view reason, const pblock *srvhdrs) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  append_clean(head, reason);
  head += "\r\n";
  // The pairs in walk order, read in place.
  for (int i = 0; srvhdrs != nullptr && srvhdrs->ht != nullptr && i < srvhdrs->hsize; ++i) {
    // A chain also stops at an entry whose param is null.
    for (const pb_entry *e = srvhdrs->ht[i]; e != nullptr && e->param != nullptr; e = e->next) {
      const pb_param &pp = *e->param;
      // The match is case-sensitive, so only a pair named exactly "status" is left out.
      if (std::strcmp(pp.name, "status") == 0) continue;  // the status line's own text
      append_clean(head, pp.name);
      head += ": ";
      append_clean(head, pp.value);
      head += "\r\n";
    }
  }
  // The empty line ends the head.
  head += "\r\n";
  return head;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto &[n, v] : headers) {
    // The first match in stored order wins, returned as a copy.
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Response::headers_named(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto &[n, v] : headers) {
    if (iequals(n, name)) values.push_back(v);
  }
  return values;
}

Response parse_response(std::string_view bytes) {
  Response response;
  std::string_view rest;
  bool complete = false;
  const auto lines = head_lines(bytes, &rest, &complete);
  // No empty line or no lines: has_head stays false, status stays 0 and the body is all bytes.
  if (!complete || lines.empty()) {
    response.body = bytes;
    return response;
  }
  const std::string_view status_line = lines.front();
  const auto first_space = status_line.find(' ');
  // With no space the whole status line becomes the protocol.
  response.protocol = status_line.substr(0, first_space);
  if (first_space != std::string_view::npos) {
    const std::string_view after = status_line.substr(first_space + 1);
    const auto second_space = after.find(' ');
    const std::string_view code = after.substr(0, second_space);
    // from_chars reads leading digits only and leaves status at 0 when there are none; "200abc"
    // gives 200.
    std::from_chars(code.data(), code.data() + code.size(), response.status);
    // The reason is everything after the second space, inner spaces included.
    if (second_space != std::string_view::npos) response.reason = after.substr(second_space + 1);
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // No checks here: a line without a colon becomes a name with an empty value, and names keep
    // any blanks.
    const auto colon = lines[i].find(':');
    response.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                  colon == std::string_view::npos
                                      ? std::string()
                                      : std::string(trim(lines[i].substr(colon + 1))));
  }
  response.has_head = true;
  // rest starts just after the empty line.
  response.body = rest;
  return response;
}

}  // namespace nsapi_host
