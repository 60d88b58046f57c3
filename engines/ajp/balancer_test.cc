/*
 * Tests Balancer on queues built from property text. It covers the smooth weighted order and its
 * long-run split, failure, recovery and the reply-timeout limit. It also covers sticky routing in
 * the suffix and prefix forms, and how the disabled and stopped activations treat new and sticky
 * requests.
 */
#include "balancer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "test_support.h"

namespace ajp {
namespace {

// A queue of clones with the given lbf values; extra lines are appended.
QueueConfig Queue(std::vector<std::string> lbfs, const std::string &extra = "") {
  // All clones get the given lbf and port 9000+i, and the session name is JSESSIONID. The sticky
  // cases below expect clone2's and clone3's routes to read 0002 and 0003 unless set.
  std::string text = "kel.adminqueue=q\nkel.srvgrp.q.type=FASTLINK\nkel.srvgrp.q.secret=s\n"
                     "kel.srvgrp.q.affinityidname=JSESSIONID\n"
                     "kel.srvgrp.q.clonescount=" + std::to_string(lbfs.size()) + "\n";
  for (std::size_t i = 0; i < lbfs.size(); ++i) {
    const std::string clone = "kel.srvgrp.q.clone" + std::to_string(i + 1);
    text += clone + ".type=remote\n" + clone + ".port=" + std::to_string(9000 + i) + "\n" +
            clone + ".lbf=" + lbfs[i] + "\n";
  }
  ajptest::Props props(text + extra);
  std::optional<QueueConfig> queue = ReadQueue(props.get(), "q", nullptr);
  if (!queue) throw std::runtime_error("bad queue");
  return *queue;
}

// A request with a URI and cookie headers.
struct Request {
  // The Request owns copies of the URI and cookies, so the stub's pointers stay valid while it
  // lives. The pointers are taken after the moves, and the vectors are never resized afterwards.
  explicit Request(std::string uri, std::vector<std::string> cookies = {})
      : uri_(std::move(uri)), cookies_(std::move(cookies)) {
    for (std::string &cookie : cookies_) {
      names_.push_back(const_cast<char *>("Cookie"));
      values_.push_back(cookie.data());
    }
    stub.req_uri = uri_.data();
    stub.header_names = names_.data();
    stub.header_values = values_.data();
    stub.header_count = static_cast<int>(names_.size());
  }
  kel_request_stub stub{};

 private:
  std::string uri_;
  std::vector<std::string> cookies_;
  std::vector<char *> names_, values_;
};

// One letter per pick by clone index, '-' for none. No clone is ever marked as tried.
std::string Sequence(Balancer &balancer, int count) {
  std::string picks;
  const std::vector<bool> none(static_cast<std::size_t>(balancer.size()), false);
  for (int i = 0; i < count; ++i) {
    const int pick = balancer.Weighted(none, Clock::now());
    picks += pick < 0 ? '-' : static_cast<char>('A' + pick);
  }
  return picks;
}

TEST(Balancer, SmoothWeightedRoundRobin) {
  struct Case {
    std::vector<std::string> lbfs;
    std::string expected;
  };
  // With 5,1,1 the totals are 7: A leads twice, then B and C each win once between A's picks. With
  // lbf 0.1 against 10, A takes none of the first eight picks.
  for (const Case &c : std::vector<Case>{{{"1", "3"}, "BABBBABB"},
                                         {{"1", "1"}, "ABABABAB"},
                                         {{"5", "1", "1"}, "AABACAAA"},
                                         {{"0.1", "10"}, "BBBBBBBB"}}) {
    const QueueConfig queue = Queue(c.lbfs);
    Balancer balancer(queue);
    EXPECT_EQ(Sequence(balancer, 8), c.expected) << c.lbfs.size() << " " << c.lbfs[0];
  }
}

TEST(Balancer, WeightsSplitOverManyRequests) {
  const QueueConfig queue = Queue({"1", "3"});
  Balancer balancer(queue);
  const std::string picks = Sequence(balancer, 4000);
  // Every four picks hold exactly one A, so 4000 picks give exactly 1000.
  EXPECT_EQ(std::count(picks.begin(), picks.end(), 'A'), 1000);
}

TEST(Balancer, FailedStoppedAndDisabledClonesTakeNoWeightedRequests) {
  const QueueConfig queue =
      Queue({"1", "1", "1", "1"},
            "kel.srvgrp.q.clone3.activation=disabled\nkel.srvgrp.q.clone4.activation=stopped\n");
  Balancer balancer(queue);
  // The disabled clone3 and the stopped clone4 take no weighted picks.
  EXPECT_EQ(Sequence(balancer, 4), "ABAB");
  EXPECT_TRUE(balancer.Fail(0));
  // Failing a clone that is already out reports false.
  EXPECT_FALSE(balancer.Fail(0));
  EXPECT_TRUE(balancer.Failed(0));
  EXPECT_EQ(Sequence(balancer, 3), "BBB");
  EXPECT_TRUE(balancer.Fail(1));
  // With both active clones failed, nothing is picked.
  EXPECT_EQ(Sequence(balancer, 1), "-");
  balancer.Recovered(0, Clock::now());
  EXPECT_FALSE(balancer.Failed(0));
  EXPECT_EQ(Sequence(balancer, 2), "AA");
}

TEST(Balancer, RecoveryWaitsRecoverSeconds) {
  const QueueConfig queue = Queue({"1"}, "kel.srvgrp.q.recover_s=5\n");
  Balancer balancer(queue);
  balancer.Fail(0);
  const auto now = Clock::now();
  balancer.Recovered(0, now);
  // The limit is inclusive: at exactly recover_s the clone is back in.
  EXPECT_FALSE(balancer.InService(0, now + std::chrono::seconds(4)));
  EXPECT_TRUE(balancer.InService(0, now + std::chrono::seconds(5)));
}

TEST(Balancer, ReplyTimeoutsTakeACloneOutOnlyAtTheLimit) {
  const QueueConfig queue = Queue({"1", "1"}, "kel.srvgrp.q.max_reply_timeouts=3\n");
  Balancer balancer(queue);
  // The limit is 3, so only the third timeout takes clone2 out.
  EXPECT_FALSE(balancer.ReplyTimeout(1));
  EXPECT_FALSE(balancer.ReplyTimeout(1));
  EXPECT_FALSE(balancer.Failed(1));
  EXPECT_TRUE(balancer.ReplyTimeout(1));
  EXPECT_TRUE(balancer.Failed(1));
}

TEST(Balancer, StickySessions) {
  struct Case {
    std::string name, uri;
    std::vector<std::string> cookies;
    int expected;  // clone index; 'W' cases expect the weighted pick (clone 0 first)
    bool sticky;
  };
  // A new Balancer is built for each case, so a non-sticky pick is always the first weighted one,
  // clone 0. "other name" differs only by case or prefix, so it finds no route.
  for (const Case &c : std::vector<Case>{
           {"cookie", "/a", {"JSESSIONID=ABC.0002"}, 1, true},
           {"route case ignored", "/a", {"x=1; JSESSIONID=ABC.000C"}, 2, true},
           {"path before cookie", "/a;JSESSIONID=ABC.000c?x", {"JSESSIONID=ABC.0002"}, 2, true},
           {"second cookie", "/a", {"JSESSIONID=ABC.dead", "JSESSIONID=DEF.000c"}, 2, true},
           {"unknown route", "/a", {"JSESSIONID=ABC.dead"}, 0, false},
           {"no route", "/a", {"JSESSIONID=ABC"}, 0, false},
           {"other name", "/a;jsessionid=ABC.0002", {"MYJSESSIONID=ABC.0002"}, 0, false},
       }) {
    const QueueConfig queue =
        Queue({"1", "1", "1"}, "kel.srvgrp.q.clone3.route=000c\n");
    Balancer balancer(queue);
    Request request(c.uri, c.cookies);
    const std::vector<bool> none(3, false);
    const Balancer::Pick pick = balancer.Choose(request.stub, none, Clock::now());
    EXPECT_EQ(pick.clone, c.expected) << c.name;
    EXPECT_EQ(pick.sticky, c.sticky) << c.name;
    EXPECT_FALSE(pick.refused) << c.name;
  }
}

TEST(Balancer, ASessionOfAFailedCloneMovesUnlessStickinessIsForced) {
  Request request("/a", {"JSESSIONID=ABC.0002"});
  const std::vector<bool> none(2, false);
  for (const bool force : {false, true}) {
    const QueueConfig queue =
        Queue({"1", "1"}, force ? "kel.srvgrp.q.sticky_force=1\n" : "");
    Balancer balancer(queue);
    // Clone2 owns the session; once it is out, the pick either moves to clone 0 or is refused.
    balancer.Fail(1);
    const Balancer::Pick pick = balancer.Choose(request.stub, none, Clock::now());
    EXPECT_EQ(pick.clone, force ? -1 : 0) << force;
    EXPECT_EQ(pick.refused, force) << force;
    // A clone already tried for this request counts as out too.
    balancer.Recovered(1, Clock::now());
    // Clone2 is back in service but marked as tried, which counts as a miss just like failure.
    const Balancer::Pick retry = balancer.Choose(request.stub, {false, true}, Clock::now());
    EXPECT_EQ(retry.refused, force) << force;
  }
}

TEST(Balancer, DisabledClonesKeepTheirSessionsAndStoppedOnesLoseThem) {
  const QueueConfig queue = Queue(
      {"1", "1", "1"},
      "kel.srvgrp.q.clone2.activation=disabled\nkel.srvgrp.q.clone3.activation=stopped\n");
  Balancer balancer(queue);
  const std::vector<bool> none(3, false);
  Request drained("/a", {"JSESSIONID=ABC.0002"});
  // A disabled clone still serves its own session; a stopped one sends the session to the weighted
  // pick.
  EXPECT_EQ(balancer.Choose(drained.stub, none, Clock::now()).clone, 1);
  Request stopped("/a", {"JSESSIONID=ABC.0003"});
  EXPECT_EQ(balancer.Choose(stopped.stub, none, Clock::now()).clone, 0);
}

TEST(Balancer, ThePrefixFormatReadsTheCloneIdFirst) {
  const QueueConfig queue = Queue({"1", "1"}, "kel.srvgrp.q.affinityformat=prefix\n"
                                              "kel.srvgrp.q.clone2.route=00a2\n");
  Balancer balancer(queue);
  const std::vector<bool> none(2, false);
  // The URI id starts with 00A2 and the route is 00a2; both read as the same hex number.
  Request uri("/a$JSESSIONID$00A2XYZ");
  EXPECT_EQ(balancer.Choose(uri.stub, none, Clock::now()).clone, 1);
  Request cookie("/a", {"JSESSIONID=00a2rest"});
  EXPECT_EQ(balancer.Choose(cookie.stub, none, Clock::now()).clone, 1);
  Request suffix("/a", {"JSESSIONID=ABCD.00a2"});
  // An id whose leading digits are no clone's route does not count as a sticky match.
  EXPECT_FALSE(balancer.Choose(suffix.stub, none, Clock::now()).sticky);
}

}  // namespace
}  // namespace ajp
