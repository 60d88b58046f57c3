/*
 * Table-driven tests of the configuration parsers. ParseParams is tried on good and malformed
 * parameter text. ParseMagnusConf is tried on values, defaults, units and error messages, and
 * ParseObjConf on objects and structure errors. One test also reads the README and the example
 * magnus.conf from the source tree and checks both against kServerSettings.
 */
#include "conf_file.h"

#include <gtest/gtest.h>

#include "server_settings.h"

namespace nshost {
namespace {

TEST(ParseParams, QuotedAndBareValuesInOrder) {
  std::string error;
  // Two blanks between parameters, a bare value with slashes, a quoted value holding a blank and a
  // comma, and an empty quoted value.
  const auto params = ParseParams(R"(fn="load-modules" shlib=/a/b.so  funcs="x,y z" e="")", &error);
  ASSERT_TRUE(params) << error;
  EXPECT_EQ(*params, (ParamList{{"fn", "load-modules"},
                                {"shlib", "/a/b.so"},
                                {"funcs", "x,y z"},
                                {"e", ""}}));
}

TEST(ParseParams, MalformedTexts) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"fn", "expected name=value at \"fn\""},
      {"fn =x", "expected name=value at \"fn =x\""},
      {"=x", "parameter without a name"},
      {"fn=\"open", "unterminated quote in the value of fn"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(ParseParams(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ParseMagnusConf, SettingsAndInitsInFileOrder) {
  std::string error;
  // The CRLF on the ServerName line trims away, Port 0 lies inside the accepted range, and the
  // indented "funcs" line continues the first Init. That Init's line number, 8, counts the comment
  // and the blank line above it.
  const auto conf = ParseMagnusConf(
      "# demo\n"
      "ServerName www.example.test\r\n"
      "Port 0\n"
      "Address 0.0.0.0\n"
      "ErrorLog /tmp/x/errors\n"
      "RqThrottle 3\n"
      "\n"
      "Init fn=\"load-modules\" shlib=\"/l/libns_plugin.so\"\n"
      "  funcs=\"init_exit,auth_exit\"\n"
      "Init fn=init_exit LateInit=\"yes\" bootstrap.properties=/b.properties\n",
      &error);
  ASSERT_TRUE(conf) << error;
  EXPECT_EQ(conf->server_name, "www.example.test");
  EXPECT_EQ(conf->port, 0);
  EXPECT_EQ(conf->address, "0.0.0.0");
  EXPECT_EQ(conf->error_log, "/tmp/x/errors");
  EXPECT_EQ(conf->server.threads, 3);
  ASSERT_EQ(conf->inits.size(), 2u);
  EXPECT_EQ(conf->inits[0].params, (ParamList{{"fn", "load-modules"},
                                              {"shlib", "/l/libns_plugin.so"},
                                              {"funcs", "init_exit,auth_exit"}}));
  EXPECT_EQ(conf->inits[0].line, 8);
  // Dotted names and bare values are kept as written; a name that is absent gives null.
  EXPECT_EQ(*conf->inits[1].find("bootstrap.properties"), "/b.properties");
  EXPECT_EQ(*conf->inits[1].find("LateInit"), "yes");
  EXPECT_EQ(conf->inits[1].find("error"), nullptr);
}

TEST(ParseMagnusConf, DefaultsWhenUnset) {
  std::string error;
  // Empty text is not an error: every field keeps its initial value.
  const auto conf = ParseMagnusConf("", &error);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->server_name, "localhost");
  EXPECT_EQ(conf->port, 80);
  EXPECT_EQ(conf->address, "127.0.0.1");
  const ServerOptions &server = conf->server;
  EXPECT_EQ(server.threads, 8);
  EXPECT_EQ(server.idle_timeout_ms, 15000);
  EXPECT_EQ(server.head_timeout_ms, 15000);
  EXPECT_EQ(server.io_timeout_ms, 30000);
  EXPECT_EQ(server.body_bytes_per_second, 65536);
  EXPECT_EQ(server.max_connections, 512);
  EXPECT_EQ(server.max_per_address, 128);
  EXPECT_EQ(server.max_header_fields, 100);
}

TEST(ParseMagnusConf, ServerSettingsInTheirUnits) {
  // Values given in seconds are stored in milliseconds, so KeepAliveTimeout 1 becomes 1000 and
  // HeadTimeout 3600 becomes 3600000. Several rows sit at a range limit, such as RqThrottle 1024
  // and MinBodyRate 1073741824, which the error test shows to be the maximums.
  const struct {
    const char *text;
    int ServerOptions::*field;
    int value;
  } cases[] = {
      {"RqThrottle 1024\n", &ServerOptions::threads, 1024},
      {"KeepAliveTimeout 1\n", &ServerOptions::idle_timeout_ms, 1000},
      {"HeadTimeout 3600\n", &ServerOptions::head_timeout_ms, 3600000},
      {"IOTimeout 45\n", &ServerOptions::io_timeout_ms, 45000},
      {"MinBodyRate 1073741824\n", &ServerOptions::body_bytes_per_second, 1 << 30},
      {"BodyBufferSize 0\n", &ServerOptions::prefetched_body_bytes, 0},
      {"OutputBufferSize 8388608\n", &ServerOptions::output_buffer_bytes, 8 << 20},
      {"MaxConnections 1000000\n", &ServerOptions::max_connections, 1000000},
      {"MaxConnectionsPerAddress 1\n", &ServerOptions::max_per_address, 1},
      {"MaxRqHeaders 5\n", &ServerOptions::max_header_fields, 5},
      {"MaxRqHeaders 10000\n", &ServerOptions::max_header_fields, 10000},
      // The last of a directive written twice holds.
      {"IOTimeout 5\nIOTimeout 6\n", &ServerOptions::io_timeout_ms, 6000},
  };
  for (const auto &c : cases) {
    std::string error;
    const auto conf = ParseMagnusConf(c.text, &error);
    ASSERT_TRUE(conf) << c.text << error;
    EXPECT_EQ(conf->server.*c.field, c.value) << c.text;
    // The other fields keep their defaults.
    ServerOptions expected;
    expected.*c.field = c.value;
    for (const ServerSetting &setting : kServerSettings) {
      EXPECT_EQ(conf->server.*setting.field, expected.*setting.field)
          << c.text << " " << setting.directive;
    }
  }
}

// The README's table of server settings and the example magnus.conf give
// every directive with the table's default and bounds.
TEST(ParseMagnusConf, ServerSettingsDocumentedAsTheTableHasThem) {
  // NSHOST_SOURCE_DIR is joined to the path by string-literal concatenation, so both files are
  // read from the source tree.
  const auto readme = ReadTextFile(NSHOST_SOURCE_DIR "/README.md");
  const auto example = ReadTextFile(NSHOST_SOURCE_DIR "/examples/magnus.conf");
  ASSERT_TRUE(readme && example);
  std::string error;
  const auto conf = ParseMagnusConf(*example, &error);
  ASSERT_TRUE(conf) << error;
  const ServerOptions defaults;
  for (const ServerSetting &setting : kServerSettings) {
    const std::string name(setting.directive);
    // For RqThrottle, with default 8 and bounds 1 to 1024 as the other tests show, the README must
    // contain "| `RqThrottle` | 8 | 1 to 1024".
    const std::string row = "| `" + name + "` | " + std::to_string(setting.default_value) +
                            " | " + std::to_string(setting.min) + " to " +
                            std::to_string(setting.max);
    EXPECT_NE(readme->find(row), std::string::npos) << row;
    // The example must hold a line "RqThrottle 8" that follows another line, and parsing the
    // example must leave every field at its default.
    EXPECT_NE(example->find("\n" + name + " " + std::to_string(setting.default_value) + "\n"),
              std::string::npos)
        << name;
    EXPECT_EQ(conf->server.*setting.field, defaults.*setting.field) << name;
  }
}

TEST(ParseMagnusConf, BadLinesNameTheLine) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"Port 65536\n", "magnus.conf:1: Port out of range: 65536"},
      {"Port 80x\n", "magnus.conf:1: Port out of range: 80x"},
      {"\nRqThrottle 0\n",
       "magnus.conf:2: RqThrottle takes a whole number of threads from 1 to 1024, not 0"},
      {"RqThrottle 1025\n",
       "magnus.conf:1: RqThrottle takes a whole number of threads from 1 to 1024, not 1025"},
      {"KeepAliveTimeout 1.5\n",
       "magnus.conf:1: KeepAliveTimeout takes a whole number of seconds from 1 to 3600, "
       "not 1.5"},
      {"HeadTimeout 15s\n",
       "magnus.conf:1: HeadTimeout takes a whole number of seconds from 1 to 3600, not 15s"},
      {"IOTimeout -1\n",
       "magnus.conf:1: IOTimeout takes a whole number of seconds from 1 to 3600, not -1"},
      {"MinBodyRate 1073741825\n",
       "magnus.conf:1: MinBodyRate takes a whole number of bytes per second from 1 to "
       "1073741824, not 1073741825"},
      {"MaxConnections 99999999999999999999\n",
       "magnus.conf:1: MaxConnections takes a whole number of connections from 1 to 1000000, "
       "not 99999999999999999999"},
      {"MaxConnectionsPerAddress +5\n",
       "magnus.conf:1: MaxConnectionsPerAddress takes a whole number of connections from 1 to "
       "1000000, not +5"},
      {"Port 80\nMaxRqHeaders 0\n",
       "magnus.conf:2: MaxRqHeaders takes a whole number of header fields from 1 to 10000, "
       "not 0"},
      {"MaxRqHeaders ten\n",
       "magnus.conf:1: MaxRqHeaders takes a whole number of header fields from 1 to 10000, "
       "not ten"},
      {"MaxRqHeaders\n", "magnus.conf:1: MaxRqHeaders needs a value"},
      {"maxrqheaders 5\n", "magnus.conf:1: unknown directive maxrqheaders"},
      {"Colour blue\n", "magnus.conf:1: unknown directive Colour"},
      {"ServerName\n", "magnus.conf:1: ServerName needs a value"},
      {"Init shlib=x\n", "magnus.conf:1: Init without fn"},
      {"Init fn=\"x\n", "magnus.conf:1: unterminated quote in the value of fn"},
  };
  for (const auto &c : cases) {
    std::string error;
    // Each case must fail, and its message must name the file and the first bad line.
    EXPECT_FALSE(ParseMagnusConf(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ParseObjConf, ObjectsWithDirectivesInOrder) {
  std::string error;
  const auto objects = ParseObjConf(
      "<Object name=\"default\">\n"
      "AuthTrans fn=\"auth_exit\"\n"
      "NameTrans fn=\"pfx2dir\" from=\"/docs\" dir=\"/srv/docs\"\n"
      "NameTrans fn=\"document-root\" root=\"/srv/www\"\n"
      "# Service fn=\"ignored\"\n"
      "Service fn=\"service_exit\"\n"
      "Service fn=\"send-file\"\n"
      "</Object>\n"
      "<Object name=\"cgi\">\n"
      "</Object>\n",
      &error);
  ASSERT_TRUE(objects) << error;
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0].name, "default");
  EXPECT_EQ((*objects)[1].name, "cgi");
  const auto &d = (*objects)[0].directives;
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].keyword, "AuthTrans");
  EXPECT_EQ(d[1].params, (ParamList{{"fn", "pfx2dir"}, {"from", "/docs"}, {"dir", "/srv/docs"}}));
  EXPECT_EQ(d[2].keyword, "NameTrans");
  EXPECT_EQ(*d[3].find("fn"), "service_exit");
  EXPECT_EQ(d[4].line, 7);
  EXPECT_TRUE((*objects)[1].directives.empty());
}

// An unclosed object is reported at the line that opened it, not at the end of the text. "Service
// x" fails inside ParseParams and gets its line number through ParseDirective. In the last case
// the '>' closes the tag and leaves ' name="a' with no closing quote.
TEST(ParseObjConf, StructureErrors) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"Service fn=x\n", "obj.conf:1: directive outside <Object>"},
      {"<Object name=a>\n<Object name=b>\n", "obj.conf:2: nested <Object>"},
      {"</Object>\n", "obj.conf:1: </Object> without <Object>"},
      {"<Object name=a>\nService fn=x\n", "obj.conf:1: <Object> without </Object>"},
      {"<Object name=a>\nService x\n</Object>\n",
       "obj.conf:2: expected name=value at \"x\""},
      {"<Object name=\"a>\n</Object>\n", "obj.conf:1: unterminated quote in the value of name"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(ParseObjConf(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace nshost
