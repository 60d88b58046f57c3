/*
 * Checks sample::HtmlEscaped against a table of inputs and expected outputs.
 */
#include "html.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlEscaped, ReplacesTheMarkupCharacters) {
  struct Row {
    const char *text;
    const char *escaped;
  };
  // "&amp;" is escaped again because existing references are not recognised, and bytes outside
  // ASCII and control characters pass through unchanged.
  const Row rows[] = {
      {"", ""},
      {"www.example.com:8080", "www.example.com:8080"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b'c\"d", "a&amp;b&#39;c&quot;d"},
      {"&amp;", "&amp;amp;"},
      {"caf\xc3\xa9 \t%00", "caf\xc3\xa9 \t%00"},
  };
  for (const Row &row : rows) EXPECT_EQ(sample::HtmlEscaped(row.text), row.escaped) << row.text;
}

}  // namespace
