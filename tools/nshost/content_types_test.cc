/*
 * Checks that Parse keeps only well-formed type lines, and that TypeOf resolves extensions without
 * regard to letter case, with the first definition winning.
 */
#include "content_types.h"

#include <gtest/gtest.h>

namespace nshost {
namespace {

TEST(ContentTypes, TypesByExtension) {
  const ContentTypes table = ContentTypes::Parse(
      "#--Netscape Communications Corporation MIME Information\n"
      "type=text/html exts=htm,html\r\n"
      "type=text/plain  exts=txt\n"
      "type=image/png exts=png\n"
      "type=application/x-other exts=HTML\n"
      "type=text/css\n"
      "enc=x-gzip exts=gz\n"
      "type=a/b other=c\n");
  // Four keys: htm, html, txt and png. exts=HTML folds onto html and is dropped, and the last
  // three lines lack the type/exts shape.
  EXPECT_EQ(table.size(), 4u);
  const struct {
    const char *name;
    const char *type;
  } cases[] = {
      {"/docs/index.html", "text/html"},  // the first definition of html wins
      {"INDEX.HTM", "text/html"},
      {"/a.b/readme.txt", "text/plain"},
      {"/logo.png", "image/png"},
      {"/style.css", "application/octet-stream"},  // a line without exts
      {"/archive.gz", "application/octet-stream"},  // not a type line
      {"/dir.html/noext", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  // Streaming the name labels which case failed.
  for (const auto &c : cases) EXPECT_EQ(table.TypeOf(c.name), c.type) << c.name;
  EXPECT_EQ(table.TypeOf("x.unknown", "text/plain"), "text/plain");
}

}  // namespace
}  // namespace nshost
