/*
 * Parses URL-encoded form fields, maps action names to StatusAction values and back, and makes
 * random nonces. ParseForm splits the text on '&' and each pair on its first '='. Decode turns '+'
 * into a blank and valid %XX escapes into bytes, in names as well as values. ActionNamed and
 * ActionName share kActionNames, whose order must follow the enum's. NewNonce hex-encodes 16 bytes
 * from getrandom.
 */
#include "status_form.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace ajp {
namespace {

constexpr const char *kActionNames[] = {"activate", "disable", "stop", "reset"};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      // Both digits are checked before this line, so "%2F" gives 2*16+15 = 47, a '/'. A lone '%'
      // or "%zz" falls to the else branch and is copied as it is.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> ParseForm(std::string_view text) {
  std::map<std::string, std::string> fields;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // An empty pair, as between "&&" or after a trailing '&', is skipped.
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    std::string name = Decode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? "" : Decode(pair.substr(equals + 1));
    // emplace leaves an existing key alone, so for "a=1&a=2" the first value stays.
    fields.emplace(std::move(name), std::move(value));
  }
  return fields;
}

std::optional<StatusAction> ActionNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kActionNames); ++i) {
    if (name == kActionNames[i]) return static_cast<StatusAction>(i);
  }
  return std::nullopt;
}

const char *ActionName(StatusAction action) {
  return kActionNames[static_cast<std::size_t>(action)];
}

std::string NewNonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    // EINTR and short reads loop again; any other failure throws rather than return a shorter
    // nonce.
    if (n < 0 && errno != EINTR) throw std::runtime_error("no random bytes for the nonce");
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (const unsigned char b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

}  // namespace ajp
