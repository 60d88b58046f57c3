/*
 * Table-driven check of DecodeUriPath: each case pairs a path with its expected result, nullopt
 * for a refusal, and a failure reports its path. Cases cover plain and escaped text, harmless
 * dots, ".." raw and escaped, %00, and truncated or non-hex escapes.
 */
#include "uri_path.h"

#include <gtest/gtest.h>

namespace nshost {
namespace {

TEST(DecodeUriPath, DecodesOrRefuses) {
  const struct {
    const char *path;
    std::optional<std::string> decoded;
  } cases[] = {
      {"/", "/"},
      {"/a%20b/c%2Fd", "/a b/c/d"},
      {"/%41%62", "/Ab"},
      {"/servlet/page$sesessionid$00A1;x", "/servlet/page$sesessionid$00A1;x"},
      {"/a/./b", "/a/./b"},
      {"/a..b/..c/d..", "/a..b/..c/d.."},
      {"/..", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a/%2e%2e/b", std::nullopt},
      {"/a/%2E%2E", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%", std::nullopt},
      {"/a%4", std::nullopt},
      {"/a%zz", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(DecodeUriPath(c.path), c.decoded) << c.path;
}

}  // namespace
}  // namespace nshost
