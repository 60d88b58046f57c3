/*
 * Checks that ReadConfig and ReadQueue turn bootstrap text into the snapshot the engine uses:
 * defaults from the table, clone values derived from the clone entries, a warning that does not
 * fail the read, and every error logged before the read fails. Each test builds its properties
 * from kTwoClones plus extra lines, and CaptureLogger keeps the logged lines so that whole
 * sequences can be compared. SplitList is checked too, and so is kSettings against the
 * administrator's document.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "capture_logger.h"
#include "test_support.h"

namespace ajp {
namespace {

using nstest::CaptureLogger;
using nstest::LogLine;

// A minimal valid queue tc with two clones and no secret. Clone2 gives no host and lbf=3.0, so the
// tests expect localhost and weight 30 (lbf x 10). Clone1 gives no lbf and keeps weight 10.
const std::string kTwoClones =
    "kel.adminqueue=tc\n"
    "kel.srvgrp.tc.type=FASTLINK\n"
    "kel.srvgrp.tc.mount=/probe, /app\n"
    "kel.srvgrp.tc.clonescount=2\n"
    "kel.srvgrp.tc.clone1.type=remote\n"
    "kel.srvgrp.tc.clone1.host=127.0.0.1\n"
    "kel.srvgrp.tc.clone1.port=18091\n"
    "kel.srvgrp.tc.clone2.type=remote\n"
    "kel.srvgrp.tc.clone2.port=18092\n"
    "kel.srvgrp.tc.clone2.lbf=3.0\n";

// The engine's own lines, without the product's accessor messages.
std::vector<LogLine> EngineLines(const CaptureLogger &log) {
  std::vector<LogLine> lines;
  for (const LogLine &line : log.lines()) {
    // rfind at position 0 is a prefix test, so the product's accessor messages are left out of the
    // comparison.
    if (line.text.rfind("ajp engine:", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(Settings, DefaultsOfATwoCloneQueue) {
  ajptest::Props props(kTwoClones);
  CaptureLogger log;
  const auto config = ReadConfig(props.get(), log.get());
  // The missing secret is only a warning, so the read still succeeds.
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->queues.size(), 1U);
  const QueueConfig &queue = config->queues[0];
  EXPECT_EQ(queue.name, "tc");
  EXPECT_EQ(queue.Items(Field::kMount), (std::vector<std::string>{"/probe", "/app"}));
  EXPECT_EQ(queue.Number(Field::kConnectTimeoutMs), 2000);
  EXPECT_EQ(queue.Number(Field::kReplyTimeoutMs), 60000);
  EXPECT_EQ(queue.Number(Field::kPoolMax), 64);
  EXPECT_EQ(queue.Number(Field::kPacketSize), 8192);
  EXPECT_EQ(queue.Number(Field::kStickyForce), 0);
  EXPECT_EQ(queue.Number(Field::kAffinityFormat), 0);
  EXPECT_EQ(queue.Text(Field::kCredentialAttr), "kel.credential");
  // retries keeps its default of -1, which with two clones means the one other clone.
  EXPECT_EQ(queue.Retries(), 1);
  EXPECT_TRUE(queue.affinity);
  EXPECT_EQ(queue.session_name, "sesessionid");
  ASSERT_EQ(queue.clones.size(), 2U);
  EXPECT_EQ(queue.clones[0].host, "127.0.0.1");
  EXPECT_EQ(queue.clones[0].port, 18091);
  EXPECT_EQ(queue.clones[0].weight, 10);
  // No route is set, so each clone gets one from its number: clone 1 gets 0001 and clone 2 gets
  // 0002.
  EXPECT_EQ(queue.clones[0].route, "0001");
  EXPECT_EQ(queue.clones[1].host, "localhost");
  EXPECT_EQ(queue.clones[1].weight, 30);
  EXPECT_EQ(queue.clones[1].route, "0002");
  EXPECT_EQ(queue.clones[1].activation, Activation::kActive);
  EXPECT_EQ(config->refresh_s, 10);
  EXPECT_EQ(config->status_uri, "");
  EXPECT_EQ(config->status_allow, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(EngineLines(log),
            (std::vector<LogLine>{{KEL_LOG_WARNING,
                                   "ajp engine: queue tc has no secret ([kel.srvgrp.tc.secret]); "
                                   "Tomcat refuses its requests unless its connector sets "
                                   "secretRequired=\"false\"\n"}}));
}

// Adds bad values to tc and a second, broken queue named other. The read must then log every
// problem in order: single values first, then the checks that depend on affinityformat=prefix,
// then duplicate routes, then the second queue, and last a count of the problems.
TEST(Settings, EveryProblemIsReportedAtOnce) {
  ajptest::Props props(kTwoClones +
                       "kel.srvgrp.tc.secret=s\n"
                       "kel.srvgrp.tc.connect_timeout_ms=soon\n"
                       "kel.srvgrp.tc.packet_size=4096\n"
                       "kel.srvgrp.tc.sticky_force=yes\n"
                       "kel.srvgrp.tc.affinityformat=prefix\n"
                       "kel.srvgrp.tc.clone1.route=a.b\n"
                       "kel.srvgrp.tc.clone2.route=A.B\n"
                       "kel.srvgrp.tc.clone2.activation=sleeping\n"
                       "kel.srvgrp=other\n"
                       "kel.srvgrp.other.type=JNI\n"
                       "kel.srvgrp.other.mount=app\n"
                       "kel.srvgrp.other.secret=s\n"
                       "kel.srvgrp.other.clone1.type=remote\n");
  CaptureLogger log;
  // Any error makes ReadConfig return nothing, and it does so only after all twelve problems are
  // logged.
  EXPECT_FALSE(ReadConfig(props.get(), log.get()).has_value());
  const int e = KEL_LOG_ERROR;
  // a.b and A.B are reported as the same route, so routes are compared without regard to case.
  EXPECT_EQ(
      EngineLines(log),
      (std::vector<LogLine>{
          {e, "ajp engine: [kel.srvgrp.tc.connect_timeout_ms] = [soon] is not an integer\n"},
          {e, "ajp engine: [kel.srvgrp.tc.packet_size] = 4096 is outside 8192..65536\n"},
          {e, "ajp engine: [kel.srvgrp.tc.sticky_force] = [yes] is not a boolean (1, true, 0, "
              "false)\n"},
          {e, "ajp engine: [kel.srvgrp.tc.clone1.route] = [a.b] is not a route (letters, "
              "digits, '-', '_')\n"},
          {e, "ajp engine: [kel.srvgrp.tc.clone2.route] = [A.B] is not a route (letters, "
              "digits, '-', '_')\n"},
          {e, "ajp engine: [kel.srvgrp.tc.clone2.activation] = [sleeping] is not one of "
              "active, disabled, stopped\n"},
          {e, "ajp engine: [kel.srvgrp.tc.clone1.route] = [a.b] must be 4 hex digits with "
              "affinityformat=prefix\n"},
          {e, "ajp engine: [kel.srvgrp.tc.clone2.route] = [A.B] must be 4 hex digits with "
              "affinityformat=prefix\n"},
          {e, "ajp engine: queue tc: clones 1 and 2 have the same route [A.B]\n"},
          {e, "ajp engine: queue other: [kel.srvgrp.other.type] must be FASTLINK\n"},
          {e, "ajp engine: [kel.srvgrp.other.mount]: mount [app] does not start with '/'\n"},
          {e, "ajp engine: queue other clone1: no usable port "
              "([kel.srvgrp.other.clone1.port])\n"},
          {e, "ajp engine: 12 problems in the configuration\n"},
      }));
}

// Retries() caps the configured value at the number of other clones, which is one here. So 7 gives
// 1, -1 (the default, meaning all of them) also gives 1, and 0 stays 0.
TEST(Settings, RetriesAreBoundedByTheOtherClones) {
  for (const auto &[text, expected] :
       std::vector<std::pair<std::string, int>>{{"-1", 1}, {"0", 0}, {"1", 1}, {"7", 1}}) {
    ajptest::Props props(kTwoClones + "kel.srvgrp.tc.retries=" + text + "\n");
    // The queue is read without a logger, since only the values are checked.
    const auto queue = ReadQueue(props.get(), "tc", nullptr);
    ASSERT_TRUE(queue.has_value()) << text;
    EXPECT_EQ(queue->Retries(), expected) << text;
  }
}

// Affinity stays on only while both the global kel.session.affinity and the queue's keepaffinity
// are on. Turning either one off clears it.
TEST(Settings, AffinityNeedsTheGlobalAndTheQueueSwitch) {
  for (const auto &[extra, expected] : std::vector<std::pair<std::string, bool>>{
           {"", true},
           {"kel.session.affinity=0\n", false},
           {"kel.srvgrp.tc.keepaffinity=false\n", false}}) {
    ajptest::Props props(kTwoClones + extra);
    const auto queue = ReadQueue(props.get(), "tc", nullptr);
    ASSERT_TRUE(queue.has_value()) << extra;
    EXPECT_EQ(queue->affinity, expected) << extra;
  }
}

TEST(Settings, SplitListTakesCommasAndBlanks) {
  // Commas and runs of blanks both separate items, and empty items are dropped, so a text of
  // separators alone gives an empty list.
  EXPECT_EQ(SplitList(" /a,/b  /c,,"), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_TRUE(SplitList(" , ").empty());
}

// The administrator's document lists every row with its default and bounds.
TEST(Settings, TheDocumentListsEveryRow) {
  std::ifstream file(AJP_BRIDGE_DOC);
  std::stringstream text;
  text << file.rdbuf();
  const std::string doc = text.str();
  for (const Setting &row : kSettings) {
    std::string key(row.key);
    // Builds each row's key as the document writes it, with <queue> and <N> in place of the queue
    // name and the clone number.
    if (row.scope == Scope::kQueue) key = "kel.srvgrp.<queue>" + key;
    if (row.scope == Scope::kClone) key = "kel.srvgrp.<queue>.clone<N>" + key;
    // The key must sit in backticks between cell borders, so a key that only appears inside a
    // longer one does not match.
    const std::size_t at = doc.find("| `" + key + "` |");
    ASSERT_NE(at, std::string::npos) << key;
    const std::string line = doc.substr(at, doc.find('\n', at) - at);
    // The route row's default cell is not checked, because an unset route still gets a value from
    // the clone number (0001 above) rather than none.
    if (row.field != Field::kCloneRoute) {
      // An empty default must read none in the document. Any other default must appear in
      // backticks, as `2000` does for connect_timeout_ms.
      const std::string def = row.def.empty() ? "| none |" : "| `" + std::string(row.def) + "` |";
      EXPECT_NE(line.find(def), std::string::npos) << line;
    }
    if (row.kind == Kind::kInteger) {
      // Bounds are written with an en dash, as in | 1–600000 |.
      const std::string bounds =
          "| " + std::to_string(row.min) + "–" + std::to_string(row.max) + " |";
      EXPECT_NE(line.find(bounds), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace ajp
