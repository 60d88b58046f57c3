// The response of every benchmark request: what the benchmark engine sends
// through the plug-in and what the host-alone baseline sends itself.
#ifndef NS_BENCH_RESPONSE_H
#define NS_BENCH_RESPONSE_H

#include <array>
#include <string_view>

namespace nsbench::response {

inline constexpr int kStatus = 200;
inline constexpr char kReason[] = "OK";
inline constexpr std::size_t kHeaderCount = 3;
inline constexpr std::array<const char *, kHeaderCount> kHeaderNames = {
    "content-type", "cache-control", "x-served-by"};
inline constexpr std::array<const char *, kHeaderCount> kHeaderValues = {
    "text/html; charset=utf-8", "no-cache", "bench-engine"};

inline constexpr unsigned kBodySize = 1024;
inline constexpr std::array<char, kBodySize> kBody = [] {
  std::array<char, kBodySize> body{};
  constexpr std::string_view line = "<p>The quick brown fox jumps over the lazy dog.</p>\n";
  for (unsigned i = 0; i < kBodySize; ++i) body[i] = line[i % line.size()];
  return body;
}();

// The protected path: URIs under this prefix, and what the engine stores.
inline constexpr std::string_view kProtectedPrefix = "/secure/";
inline constexpr char kUser[] = "bench-user";
inline constexpr char kAuthType[] = "BASIC";
inline constexpr char kCredential[] = "opaque-credential-0042";

}  // namespace nsbench::response

#endif  // NS_BENCH_RESPONSE_H
