#include "builtins.h"

#include <gtest/gtest.h>

namespace nshost {
namespace {

TEST(MapPrefix, WholeSegmentsOnly) {
  const struct {
    const char *uri, *from, *dir;
    std::optional<std::string> path;
  } cases[] = {
      {"/manual/a.txt", "/manual", "/srv/m", "/srv/m/a.txt"},
      {"/manual", "/manual", "/srv/m", "/srv/m"},
      {"/manual/", "/manual", "/srv/m/", "/srv/m/"},
      {"/manual/a.txt", "/manual/", "/srv/m", "/srv/m/a.txt"},
      {"/manual/a.txt", "/manual", "/srv/m/", "/srv/m/a.txt"},
      {"/manualx/a.txt", "/manual", "/srv/m", std::nullopt},
      {"/other", "/manual", "/srv/m", std::nullopt},
      {"/index.html", "", "/srv/www", "/srv/www/index.html"},
      {"/index.html", "", "/srv/www/", "/srv/www/index.html"},
      {"/x", "/", "/srv/www", "/srv/www/x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(MapPrefix(c.uri, c.from, c.dir), c.path) << c.uri << " " << c.from << " " << c.dir;
  }
}

}  // namespace
}  // namespace nshost
