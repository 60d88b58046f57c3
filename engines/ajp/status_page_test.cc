/*
 * Tests the three renderers on one fixed clone, and tests the choice of format. OneClone fills
 * every CloneView field with values that cross the display thresholds of the HTML form. The text
 * and JSON tests compare the whole output, so they pin the row order of the field table and the
 * cause names.
 */
#include "status_page.h"

#include <gtest/gtest.h>

namespace ajp {
namespace {

// One queue "tc" with a single clone numbered 2, plus two engine answers; tests copy it and change
// only what they check.
StatusView OneClone() {
  CloneView clone;
  clone.number = 2;
  clone.route = "0002";
  clone.host = "127.0.0.1";
  clone.port = 18092;
  clone.weight = 30;
  clone.activation = "disabled";
  // "disabled" is one of the states kStyle colours, so its HTML cell gets the class
  // state-disabled.
  clone.state = "disabled";
  // 75 is under the 120 s threshold, so it is shown in seconds.
  clone.state_s = 75;
  clone.last_error = "eof";
  clone.last_error_ago_s = 12;
  clone.requests = 40;
  clone.sticky_hits = 7;
  clone.sticky_misses = 1;
  clone.failovers = 2;
  // Seven counts, one per cause in kCauseNames order, as the expected text shows: connect 1, eof
  // 3, client 1.
  clone.errors = {1, 0, 0, 3, 0, 0, 1};
  // Index 0 is 1xx, so this gives 2xx=35, 3xx=2 and 4xx=1.
  clone.statuses = {0, 35, 2, 1, 0};
  // 2048 bytes shows as 2.0 KiB, and 3 * 1024 * 1024 as 3.0 MiB.
  clone.bytes_in = 2048;
  clone.bytes_out = 3 * 1024 * 1024;
  clone.busy = 1;
  clone.busy_max = 4;
  clone.open = 3;
  clone.idle = 2;
  clone.acquire_waits = 5;
  // 180 us is under 10000, so it shows as 0.18 ms with two decimals.
  clone.cping_us = 180;
  clone.p50_us = 1131;
  clone.p95_us = 4525;
  // 12800 us is 12.8 ms, which is rounded to 13 ms with no decimals.
  clone.p99_us = 12800;
  StatusView view;
  view.uri = "/ajp-status";
  view.nonce = "00ff";
  view.queues = {{"tc", {clone}}};
  // The text and JSON outputs list these in the order given here.
  view.answers = {{502, 1}, {503, 0}};
  view.aborted_after_start = 2;
  return view;
}

TEST(StatusPage, TextIsOneKeyValueLinePerField) {
  // The exact string pins every key and the row order of StatusFields; a new or moved field
  // changes it.
  EXPECT_EQ(RenderText(OneClone()),
            "queue.tc.clone2.route=0002\n"
            "queue.tc.clone2.state=disabled\n"
            "queue.tc.clone2.state_s=75\n"
            "queue.tc.clone2.activation=disabled\n"
            "queue.tc.clone2.host=127.0.0.1\n"
            "queue.tc.clone2.port=18092\n"
            "queue.tc.clone2.weight=30\n"
            "queue.tc.clone2.last_error=eof\n"
            "queue.tc.clone2.last_error_ago_s=12\n"
            "queue.tc.clone2.requests=40\n"
            "queue.tc.clone2.sticky.hits=7\n"
            "queue.tc.clone2.sticky.misses=1\n"
            "queue.tc.clone2.failovers=2\n"
            "queue.tc.clone2.status.1xx=0\n"
            "queue.tc.clone2.status.2xx=35\n"
            "queue.tc.clone2.status.3xx=2\n"
            "queue.tc.clone2.status.4xx=1\n"
            "queue.tc.clone2.status.5xx=0\n"
            "queue.tc.clone2.errors.connect=1\n"
            "queue.tc.clone2.errors.ping=0\n"
            "queue.tc.clone2.errors.send=0\n"
            "queue.tc.clone2.errors.eof=3\n"
            "queue.tc.clone2.errors.reply_timeout=0\n"
            "queue.tc.clone2.errors.protocol=0\n"
            "queue.tc.clone2.errors.client=1\n"
            "queue.tc.clone2.bytes.in=2048\n"
            "queue.tc.clone2.bytes.out=3145728\n"
            "queue.tc.clone2.busy=1\n"
            "queue.tc.clone2.busy_max=4\n"
            "queue.tc.clone2.open=3\n"
            "queue.tc.clone2.idle=2\n"
            "queue.tc.clone2.acquire_waits=5\n"
            "queue.tc.clone2.cping_us=180\n"
            "queue.tc.clone2.latency.p50_us=1131\n"
            "queue.tc.clone2.latency.p95_us=4525\n"
            "queue.tc.clone2.latency.p99_us=12800\n"
            "engine.answers.502=1\n"
            "engine.answers.503=0\n"
            "engine.aborted_after_start=2\n"
            "nonce=00ff\n");
}

TEST(StatusPage, JsonNestsTheDottedFields) {
  // Dotted keys appear as the nested objects sticky, status, errors, bytes and latency, each
  // closed before the next top-level key.
  EXPECT_EQ(RenderJson(OneClone()),
            "{\"uri\":\"/ajp-status\",\"nonce\":\"00ff\",\"queues\":[{\"name\":\"tc\",\"clones\":["
            "{\"clone\":2,\"route\":\"0002\",\"state\":\"disabled\",\"state_s\":75,"
            "\"activation\":\"disabled\",\"host\":\"127.0.0.1\",\"port\":18092,\"weight\":30,"
            "\"last_error\":\"eof\",\"last_error_ago_s\":12,\"requests\":40,"
            "\"sticky\":{\"hits\":7,\"misses\":1},\"failovers\":2,"
            "\"status\":{\"1xx\":0,\"2xx\":35,\"3xx\":2,\"4xx\":1,\"5xx\":0},"
            "\"errors\":{\"connect\":1,\"ping\":0,\"send\":0,\"eof\":3,\"reply_timeout\":0,"
            "\"protocol\":0,\"client\":1},"
            "\"bytes\":{\"in\":2048,\"out\":3145728},\"busy\":1,\"busy_max\":4,\"open\":3,"
            "\"idle\":2,\"acquire_waits\":5,\"cping_us\":180,"
            "\"latency\":{\"p50_us\":1131,\"p95_us\":4525,\"p99_us\":12800}}]}],"
            "\"engine\":{\"answers\":{\"502\":1,\"503\":0},\"aborted_after_start\":2}}\n");
}

TEST(StatusPage, JsonEscapesTexts) {
  StatusView view = OneClone();
  view.queues[0].name = "a\"b\\c\n";
  EXPECT_NE(RenderJson(view).find("\"name\":\"a\\\"b\\\\c\\u000a\""), std::string::npos);
}

TEST(StatusPage, HtmlShowsValuesAsPeopleReadThem) {
  const std::string html = RenderHtml(OneClone());
  // Only these pieces are checked, so the style sheet and the rest of the markup are not pinned.
  for (const char *piece : {
           "<title>AJP bridge status</title>",
           "<h2>Queue tc</h2>",
           "<th>clone2</th>",
           "<tr><th class=\"field\">route</th><td>0002</td></tr>",
           "<tr><th class=\"field\">state</th><td class=\"state-disabled\">disabled</td></tr>",
           "<tr><th class=\"field\">time in state</th><td>75 s</td></tr>",
           "<tr><th class=\"field\">bytes in (request bodies)</th><td>2.0 KiB</td></tr>",
           "<tr><th class=\"field\">bytes out (answers)</th><td>3.0 MiB</td></tr>",
           "<tr><th class=\"field\">last CPING round trip</th><td>0.18 ms</td></tr>",
           "<tr><th class=\"field\">latency p99</th><td>13 ms</td></tr>",
           "<tr><th class=\"field\">own answers 502</th><td>1</td></tr>",
           "<form method=\"post\" action=\"/ajp-status\"><input type=\"hidden\" name=\"nonce\" "
           "value=\"00ff\"><input type=\"hidden\" name=\"queue\" value=\"tc\"><input "
           "type=\"hidden\" name=\"clone\" value=\"2\">",
           "<button type=\"submit\" name=\"action\" value=\"disable\">disable</button>",
       }) {
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
  }
}

TEST(StatusPage, HtmlEscapesTextsAndShowsTheMessage) {
  StatusView view = OneClone();
  view.queues[0].name = "<q&>";
  // An empty text and a -1 time both show as "-".
  view.queues[0].clones[0].last_error = "";
  view.queues[0].clones[0].p99_us = -1;
  const std::string html = RenderHtml(view, "clone2 of <q&> is now disabled");
  EXPECT_NE(html.find("<h2>Queue &lt;q&amp;&gt;</h2>"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"message\">clone2 of &lt;q&amp;&gt; is now disabled</p>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><th class=\"field\">last error</th><td>-</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><th class=\"field\">latency p99</th><td>-</td></tr>"),
            std::string::npos);
  // The raw name must appear nowhere, neither in the heading nor in the hidden queue field of the
  // form.
  EXPECT_EQ(html.find("<q&>"), std::string::npos);
}

TEST(StatusPage, FormatFromTheQueryFirstThenAccept) {
  struct Case {
    std::string_view format, accept;
    StatusFormat expected;
  };
  const Case cases[] = {
      {"", "", StatusFormat::kText},
      {"", "*/*", StatusFormat::kText},
      {"", "text/html,application/xhtml+xml,*/*;q=0.8", StatusFormat::kHtml},
      {"", "application/json", StatusFormat::kJson},
      {"txt", "text/html", StatusFormat::kText},
      {"json", "text/html", StatusFormat::kJson},
      {"html", "", StatusFormat::kHtml},
      {"xml", "", StatusFormat::kText},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ChooseFormat(c.format, c.accept), c.expected) << c.format << " | " << c.accept;
  }
}

}  // namespace
}  // namespace ajp
