// Session affinity: find a request's session state in its URI or its cookie
// headers and read the clone identifier from the state's first four
// characters. Every function here only reads the stub and writes through its
// out-pointers, so any number of threads may call them at once.
#include <array>
#include <climits>
#include <string_view>

#include "kel_logger.h"
#include "open_se_util.h"
#include "results.h"
#include "strings_internal.h"

namespace {

using kel::Status;

constexpr int kCloneDigits = 4;

// Hexadecimal digit values, -1 for every other character. Our own table
// keeps the parse independent of the locale.
constexpr std::array<signed char, 256> kHexDigits = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  for (int d = 0; d < 10; ++d) table['0' + d] = static_cast<signed char>(d);
  for (int d = 0; d < 6; ++d) {
    table['a' + d] = static_cast<signed char>(10 + d);
    table['A' + d] = static_cast<signed char>(10 + d);
  }
  return table;
}();

constexpr int hex_digit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

struct Located {
  std::string_view state;
  bool found = false;
};

// The state runs from `from` up to the first of `stops` or the end of text.
std::string_view state_at(std::string_view text, std::size_t from, std::string_view stops) {
  const auto rest = text.substr(from);
  return rest.substr(0, rest.find_first_of(stops));
}

// "$name$state[;...]": the "$" before the name must not open the URI.
Located find_in_uri(std::string_view uri, std::string_view name) {
  for (auto at = uri.find(name); at != std::string_view::npos; at = uri.find(name, at + 1)) {
    const auto after = at + name.size();
    if (at >= 2 && uri[at - 1] == '$' && after < uri.size() && uri[after] == '$')
      return {state_at(uri, after + 1, ";"), true};
  }
  return {};
}

constexpr bool opens_cookie(char c) { return c == ';' || c == ',' || c == ' '; }

// "name=state" at the value's start or after ";", "," or a blank; the last
// such occurrence in the value wins.
Located find_in_cookie_value(std::string_view value, std::string_view name) {
  Located last;
  for (auto at = value.find(name); at != std::string_view::npos;
       at = value.find(name, at + 1)) {
    const auto after = at + name.size();
    if ((at == 0 || opens_cookie(value[at - 1])) && after < value.size() &&
        value[after] == '=')
      last = {state_at(value, after + 1, ",;"), true};
  }
  return last;
}

// Writes a found state; a state longer than an int can count is treated as
// not found rather than reported with a wrapped length.
Status store(const Located &located, const char **start, int *length) {
  if (!located.found || located.state.size() > static_cast<std::size_t>(INT_MAX))
    return Status::kFailed;
  *start = located.state.data();
  *length = static_cast<int>(located.state.size());
  return Status::kOk;
}

// An empty name means there is nothing to look for.
Status store_nothing_to_find(const char **start, int *length) {
  *start = nullptr;
  *length = 0;
  return Status::kOk;
}

}  // namespace

extern "C" int kelu_locate_clone_id_in_session_state(const kel_request_stub *stub,
                                                     const char *name, const char **start,
                                                     int *length, kel_logger *logger) {
  if (stub == nullptr || name == nullptr || start == nullptr || length == nullptr) {
    kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in %s, bad input\n",
            "kelu_locate_clone_id_in_session_state");
    return kel::to_c(Status::kWrongInput);
  }
  const int in_uri = kelu_locate_session_state_in_uri(stub, name, start, length);
  if (in_uri == kel::to_c(Status::kOk)) return in_uri;
  return kelu_locate_session_state_in_cookie(stub, name, start, length);
}

extern "C" int kelu_locate_session_state_in_uri(const kel_request_stub *stub,
                                                const char *name, const char **start,
                                                int *length) {
  if (stub == nullptr || stub->req_uri == nullptr || name == nullptr || start == nullptr ||
      length == nullptr)
    return kel::to_c(Status::kWrongInput);
  if (*name == '\0') return kel::to_c(store_nothing_to_find(start, length));
  return kel::to_c(store(find_in_uri(stub->req_uri, name), start, length));
}

extern "C" int kelu_locate_session_state_in_cookie(const kel_request_stub *stub,
                                                   const char *name, const char **start,
                                                   int *length) {
  if (stub == nullptr || stub->header_names == nullptr || stub->header_values == nullptr ||
      name == nullptr || start == nullptr || length == nullptr)
    return kel::to_c(Status::kWrongInput);
  if (*name == '\0') return kel::to_c(store_nothing_to_find(start, length));
  for (int i = 0; i < stub->header_count; ++i) {
    const char *header = stub->header_names[i];
    const char *value = stub->header_values[i];
    if (header == nullptr || value == nullptr || !kel::text::equals_ignoring_case(header, "cookie"))
      continue;
    if (const auto located = find_in_cookie_value(value, name); located.found)
      return kel::to_c(store(located, start, length));
  }
  return kel::to_c(Status::kFailed);
}

extern "C" int kelu_parse_session_state_to_clone_id(const char *text, int *clone) {
  if (text == nullptr || clone == nullptr) return kel::to_c(Status::kWrongInput);
  int value = 0;
  // Stops at the first non-digit, so a text shorter than four characters
  // ends at its terminating zero and is never read past.
  for (int i = 0; i < kCloneDigits; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return kel::to_c(Status::kFailed);
    value = value * 16 + digit;
  }
  *clone = value;
  return kel::to_c(Status::kOk);
}
