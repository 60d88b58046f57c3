/*
 * Checks MapPrefix against a table of mappings. Then it runs document-root and send-file end to
 * end over a temporary folder through ExchangeTest, and compares the status, content type and body
 * of each answer.
 */
#include "builtins.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "exchange_test_support.h"
#include "host_pblock.h"
#include "temp_dir.h"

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
  // The cases cover a trailing slash on the prefix or the dir, a prefix equal to the whole URI, a
  // prefix that stops inside a segment, and the empty prefix that document-root uses.
  for (const auto &c : cases) {
    EXPECT_EQ(MapPrefix(c.uri, c.from, c.dir), c.path) << c.uri << " " << c.from << " " << c.dir;
  }
}

// document-root and send-file over a small folder.
class SendFileTest : public ExchangeTest {
 protected:
  // mime_ lists only txt and html, so data.bin shows the type an unlisted extension receives.
  // site_ gets one NameTrans (document-root over docs_) and one Service (send-file), which takes
  // no parameters.
  void SetUp() override {
    ExchangeTest::SetUp();
    docs_.write("a.txt", "text file\n");
    docs_.write("sub/index.html", "<p>index</p>\n");
    docs_.write("data.bin", "\x01\x02");
    mime_ = ContentTypes::Parse("type=text/plain exts=txt\ntype=text/html exts=html\n");
    RegisterBuiltins(&functions_, &mime_);
    root_ = nsapi_host::make_pblock({{"fn", "document-root"}, {"root", docs_.path()}});
    site_.name_trans.push_back({functions_.Find("document-root"), root_.get()});
    site_.service.push_back({functions_.Find("send-file"), nullptr});
  }

  nstest::TempDir docs_;
  ContentTypes mime_;
  FunctionTable functions_;
  nsapi_host::PblockPtr root_;
};

TEST_F(SendFileTest, FilesWithTheirTypesAndErrors) {
  const struct {
    const char *request;
    int status;
    const char *type;
    const char *body;
  } cases[] = {
      {"GET /a.txt HTTP/1.1\r\nHost: a\r\n\r\n", 200, "text/plain", "text file\n"},
      {"GET /sub/ HTTP/1.1\r\nHost: a\r\n\r\n", 200, "text/html", "<p>index</p>\n"},
      {"GET /sub HTTP/1.1\r\nHost: a\r\n\r\n", 200, "text/html", "<p>index</p>\n"},
      {"GET /data.bin HTTP/1.1\r\nHost: a\r\n\r\n", 200, "application/octet-stream", "\x01\x02"},
      {"HEAD /a.txt HTTP/1.1\r\nHost: a\r\n\r\n", 200, "text/plain", ""},
      {"GET /missing.txt HTTP/1.1\r\nHost: a\r\n\r\n", 404, "text/html",
       "<html><body><h1>404 Not Found</h1></body></html>\n"},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 404, "text/html",
       "<html><body><h1>404 Not Found</h1></body></html>\n"},
      {"DELETE /a.txt HTTP/1.1\r\nHost: a\r\n\r\n", 405, "text/html",
       "<html><body><h1>405 Method Not Allowed</h1></body></html>\n"},
  };
  // Every case, errors included, expects the connection to stay open. "/sub" without a slash and
  // "/" both go through the index.html lookup; "/" finds none and gets 404.
  for (const auto &c : cases) {
    Reconnect();
    EXPECT_EQ(Serve(c.request), AfterRequest::kKeepAlive) << c.request;
    const auto answer = Answer();
    EXPECT_EQ(answer.status, c.status) << c.request;
    EXPECT_EQ(answer.header("content-type"), c.type) << c.request;
    EXPECT_EQ(answer.body, c.body) << c.request;
  }
}

TEST_F(SendFileTest, MethodNotAllowedNamesTheAllowedOnes) {
  // A POST that carries a body still gets 405, and the answer must list the allowed methods.
  Serve("POST /a.txt HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(Answer().header("allow"), "GET, HEAD");
}

TEST_F(SendFileTest, WithoutTranslationNothingIsSent) {
  // With no NameTrans, ppath is never mapped under the root. A URI that spells the file's absolute
  // path is still expected to give 404.
  site_.name_trans.clear();  // the URI is not a path: no file behind it
  docs_.write("etc/passwd", "secret");
  Serve("GET " + docs_.path() + "/etc/passwd HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(Answer().status, 404);
}

TEST_F(SendFileTest, FollowsSymbolicLinksInTheDocumentRoot) {
  // A link placed in the document root is served, wherever it points: the
  // server's user reading the target is the only limit.
  nstest::TempDir outside;
  outside.write("secret.txt", "outside the root\n");
  // One link points to a file and one to a directory. stat and open follow both, so the second URI
  // reaches the target through the linked directory.
  std::filesystem::create_symlink(outside.path() + "/secret.txt", docs_.path() + "/link.txt");
  std::filesystem::create_directory_symlink(outside.path(), docs_.path() + "/linked");
  for (const char *uri : {"/link.txt", "/linked/secret.txt"}) {
    Reconnect();
    Serve(std::string("GET ") + uri + " HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto answer = Answer();
    EXPECT_EQ(answer.status, 200) << uri;
    EXPECT_EQ(answer.body, "outside the root\n") << uri;
  }
}

}  // namespace
}  // namespace nshost
