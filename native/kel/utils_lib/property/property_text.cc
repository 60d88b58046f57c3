// How the property table reads text: a line of the file, and a value taken
// as a number. Apart from the table itself, so that a checker can read a
// file exactly as the table does.
#include <cstring>

#include "property_internal.h"
#include "strings_internal.h"

namespace kel::props {
namespace {

using kel::text::is_space;

// The text before the first c, or all of it. memchr is much faster than
// find_first_of, which looks each character up in the set.
std::string_view before(std::string_view text, char c) {
  if (text.empty()) return text;
  const void *at = std::memchr(text.data(), c, text.size());
  return at == nullptr ? text : text.substr(0, static_cast<const char *>(at) - text.data());
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::uint32_t multiplier_of(char last) {
  switch (last) {
    case 'k':
    case 'K':
      return 1024U;
    case 'm':
    case 'M':
      return 1048576U;
    default:
      return 1U;
  }
}

}  // namespace

ParsedLine read_line(std::string_view line) {
  line = before(before(line, '#'), '\n');
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (line.empty()) return {LineKind::kBlank, {}};

  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return {LineKind::kNoEquals, {}};
  const Entry entry{line.substr(0, equals), line.substr(equals + 1)};
  return {entry.value.empty() ? LineKind::kEmptyValue : LineKind::kEntry, entry};
}

std::optional<Entry> parse_line(std::string_view line) {
  const ParsedLine parsed = read_line(line);
  if (parsed.kind != LineKind::kEntry) return std::nullopt;
  return parsed.entry;
}

// "%d" style: leading whitespace, optional sign, decimal digits, the rest
// ignored. Digits accumulate modulo 2^32, so an oversized number wraps the
// way 32-bit two's complement arithmetic does instead of overflowing; beside
// it the true magnitude is kept, up to a bound past every 32-bit product.
std::optional<IntReading> read_int(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::uint32_t multiplier = multiplier_of(text.back());
  if (multiplier != 1U) text.remove_suffix(1);
  std::size_t at = text.find_first_not_of(kel::text::kSpaces);
  if (at == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  if (at == text.size() || !is_digit(text[at])) return std::nullopt;
  constexpr std::uint64_t kBeyond = std::uint64_t{1} << 32;
  std::uint32_t number = 0;
  std::uint64_t magnitude = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    const auto digit = static_cast<std::uint32_t>(text[at] - '0');
    number = number * 10U + digit;
    magnitude = magnitude >= kBeyond ? kBeyond : magnitude * 10U + digit;
  }
  const std::uint32_t value = (negative ? 0U - number : number) * multiplier;
  magnitude = magnitude >= kBeyond ? kBeyond : magnitude * multiplier;
  const std::uint64_t limit = negative ? kBeyond / 2 : kBeyond / 2 - 1;
  // The product converts back like a 32-bit int.
  return IntReading{static_cast<std::int32_t>(value), magnitude <= limit};
}

}  // namespace kel::props
