// Parameter blocks through the host's table, as the plug-in uses them, and
// walked the way the plug-in walks them.
#include <gtest/gtest.h>

#include <string>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

const nsapi_dispatch_t &host = *__nsapi30_table;

// Each test gets a fresh block whose bucket count comes from the parameter, so every case runs
// with 1, 2, 7 and 64 buckets.
class Pblock : public ::testing::TestWithParam<int> {
 protected:
  PblockPtr pb_{pblock_create(GetParam())};
};

// With one bucket, all 300 pairs share one chain, yet each is still found by its exact name.
TEST_P(Pblock, FindsEveryOneOfManyEntriesWhateverTheCollisions) {
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "name" + std::to_string(i);
    ASSERT_NE(host.f_pblock_nvinsert(name.c_str(), ("value" + std::to_string(i)).c_str(), pb_.get()),
              nullptr);
  }
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "name" + std::to_string(i);
    const char *value = host.f_pblock_findval(name.c_str(), pb_.get());
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(value, "value" + std::to_string(i)) << name;
  }
  EXPECT_EQ(pblock_items(pb_.get()).size(), static_cast<std::size_t>(kCount));
  // "name" is only a prefix of the stored names, and case matters, so both lookups give null.
  EXPECT_EQ(host.f_pblock_findval("name", pb_.get()), nullptr);
  EXPECT_EQ(host.f_pblock_findval("NAME1", pb_.get()), nullptr);  // names are exact
}

// A name that repeats keeps its insertion order in the walk, while lookups see only the newest
// pair.
TEST_P(Pblock, EqualNamesAreFoundNewestFirstAndWalkedInOrder) {
  host.f_pblock_nvinsert("set-cookie", "a=1", pb_.get());
  host.f_pblock_nvinsert("other", "x", pb_.get());
  host.f_pblock_nvinsert("set-cookie", "b=2", pb_.get());
  host.f_pblock_nvinsert("set-cookie", "c=3", pb_.get());
  EXPECT_EQ(pblock_items(pb_.get()).size(), 4U);
  ParamList cookies;
  for (const auto &item : pblock_items(pb_.get()))
    if (item.first == "set-cookie") cookies.push_back(item);
  EXPECT_EQ(cookies, (ParamList{{"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"set-cookie", "c=3"}}));
  EXPECT_STREQ(host.f_pblock_findval("set-cookie", pb_.get()), "c=3");

  // With a nonzero remove flag, the newest pair is detached from the block and handed to the
  // caller, who frees it with param_free, which returns 1.
  pb_param *newest = host.f_pblock_fr("set-cookie", pb_.get(), 1);
  ASSERT_NE(newest, nullptr);
  EXPECT_STREQ(newest->name, "set-cookie");
  EXPECT_STREQ(newest->value, "c=3");
  EXPECT_EQ(host.f_param_free(newest), 1);
  // Each removal makes the next older pair of that name the newest: c=3, then b=2, then a=1.
  EXPECT_STREQ(host.f_pblock_findval("set-cookie", pb_.get()), "b=2");
  host.f_param_free(host.f_pblock_fr("set-cookie", pb_.get(), 1));
  EXPECT_STREQ(host.f_pblock_findval("set-cookie", pb_.get()), "a=1");

  host.f_param_free(host.f_pblock_fr("set-cookie", pb_.get(), 1));
  EXPECT_EQ(host.f_pblock_findval("set-cookie", pb_.get()), nullptr);
  EXPECT_EQ(host.f_pblock_fr("set-cookie", pb_.get(), 1), nullptr);
  // Pairs of other names are untouched by the removals.
  EXPECT_EQ(pblock_items(pb_.get()), (ParamList{{"other", "x"}}));
}

TEST_P(Pblock, FindWithoutRemoveLeavesThePair) {
  host.f_pblock_nvinsert("a", "1", pb_.get());
  pb_param *pp = host.f_pblock_fr("a", pb_.get(), 0);
  ASSERT_NE(pp, nullptr);
  EXPECT_STREQ(pp->value, "1");
  // Without removal, the same pair stays in the block, and findval returns the very same value
  // pointer.
  EXPECT_EQ(host.f_pblock_findval("a", pb_.get()), pp->value);
}

TEST_P(Pblock, ThousandsOfPairsOfOneNameNewestFirst) {
  // A request may repeat one header name thousands of times; each insert,
  // find and removal stays as cheap as for a single pair.
  constexpr int kCount = 21000;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_NE(host.f_pblock_nvinsert("x-repeat", ("v" + std::to_string(i)).c_str(), pb_.get()),
              nullptr);
    // Other names are inserted at i = 0, 1000, ..., 20000, which is 21 of them, interleaved with
    // the repeats.
    if (i % 1000 == 0) host.f_pblock_nvinsert(("other" + std::to_string(i)).c_str(), "o", pb_.get());
  }
  EXPECT_STREQ(host.f_pblock_findval("x-repeat", pb_.get()), ("v" + std::to_string(kCount - 1)).c_str());
  ParamList repeats;
  for (const auto &pair : pblock_items(pb_.get()))
    if (pair.first == "x-repeat") repeats.push_back(pair);
  ASSERT_EQ(repeats.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(repeats.front().second, "v0");  // walk order is insertion order
  EXPECT_EQ(repeats.back().second, "v" + std::to_string(kCount - 1));

  // The three newest pairs come off in turn, v20999 down to v20997, which leaves v20996 (kCount -
  // 4) as the newest.
  for (int i = kCount - 1; i >= kCount - 3; --i) {
    pb_param *pp = host.f_pblock_fr("x-repeat", pb_.get(), 1);
    ASSERT_NE(pp, nullptr);
    EXPECT_STREQ(pp->value, ("v" + std::to_string(i)).c_str());
    host.f_param_free(pp);
  }
  EXPECT_STREQ(host.f_pblock_findval("x-repeat", pb_.get()), ("v" + std::to_string(kCount - 4)).c_str());
  // A new insert after removals becomes the newest pair at once.
  host.f_pblock_nvinsert("x-repeat", "again", pb_.get());
  EXPECT_STREQ(host.f_pblock_findval("x-repeat", pb_.get()), "again");
  // Removes pairs until fr gives null, draining every remaining x-repeat pair.
  for (pb_param *pp; (pp = host.f_pblock_fr("x-repeat", pb_.get(), 1)) != nullptr;) host.f_param_free(pp);
  EXPECT_EQ(host.f_pblock_findval("x-repeat", pb_.get()), nullptr);
  EXPECT_EQ(pblock_items(pb_.get()).size(), 21U);  // the other names
  EXPECT_STREQ(host.f_pblock_findval("other20000", pb_.get()), "o");
}

// The bucket counts each Pblock test runs with; 1 forces every name into a single chain.
INSTANTIATE_TEST_SUITE_P(BucketCounts, Pblock, ::testing::Values(1, 2, 7, 64));

TEST(PblockChain, RemovingFromTheMiddleKeepsTheRestInOrder) {
  // Removing b from the middle and d from the tail must keep the chain linked. The reinserted b
  // then lands after c, which shows that the chain's end moved back when d left.
  PblockPtr pb(pblock_create(1));  // one chain: walk order is insertion order
  for (const char *name : {"a", "b", "c", "d"}) host.f_pblock_nvinsert(name, name, pb.get());
  host.f_param_free(host.f_pblock_fr("b", pb.get(), 1));
  host.f_param_free(host.f_pblock_fr("d", pb.get(), 1));
  host.f_pblock_nvinsert("b", "again", pb.get());
  EXPECT_EQ(pblock_items(pb.get()), (ParamList{{"a", "a"}, {"c", "c"}, {"b", "again"}}));
}

TEST(PblockChain, MadeFromAListOfPairs) {
  // The default bucket count of make_pblock is 7.
  const PblockPtr pb = make_pblock({{"fn", "service_exit"}, {"root", "/docs"}});
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->hsize, 7);
  EXPECT_STREQ(host.f_pblock_findval("root", pb.get()), "/docs");
  EXPECT_EQ(pblock_items(pb.get()).size(), 2U);
}

TEST(PblockChain, InsertCopiesNameAndValue) {
  PblockPtr pb(pblock_create(3));
  std::string name = "key";
  std::string value = "value";
  host.f_pblock_nvinsert(name.c_str(), value.c_str(), pb.get());
  // Changing the caller's strings after insertion does not reach the stored copies.
  name[0] = 'X';
  value[0] = 'X';
  EXPECT_STREQ(host.f_pblock_findval("key", pb.get()), "value");
}

TEST(PblockChain, NullArgumentsAreRefused) {
  PblockPtr pb(pblock_create(3));
  EXPECT_EQ(host.f_pblock_nvinsert(nullptr, "v", pb.get()), nullptr);
  EXPECT_EQ(host.f_pblock_nvinsert("n", nullptr, pb.get()), nullptr);
  EXPECT_EQ(host.f_pblock_nvinsert("n", "v", nullptr), nullptr);
  EXPECT_EQ(host.f_pblock_findval(nullptr, pb.get()), nullptr);
  EXPECT_EQ(host.f_pblock_findval("n", nullptr), nullptr);
  EXPECT_EQ(host.f_pblock_fr("n", nullptr, 1), nullptr);
  // param_free on null does nothing, and the refused inserts leave the block empty.
  host.f_param_free(nullptr);
  EXPECT_TRUE(pblock_items(pb.get()).empty());
}

// The plug-in's own walk: buckets in order, chains from the head, ending at
// a null entry or one without a pair.
TEST(PblockChain, WalkByHandSeesWhatPblockItemsSees) {
  // Five buckets for four names, so the walk crosses several chains.
  PblockPtr pb(pblock_create(5));
  pblock_insert_all(pb.get(), {{"host", "a"}, {"accept", "b"}, {"cookie", "c"}, {"x-y", "d"}});
  ParamList walked;
  for (int i = 0; i < pb->hsize; ++i) {
    for (pb_entry *e = pb->ht[i]; e != nullptr && e->param != nullptr; e = e->next) {
      walked.emplace_back(e->param->name, e->param->value);
    }
  }
  EXPECT_EQ(walked, pblock_items(pb.get()));
  EXPECT_EQ(walked.size(), 4U);
}

// One pblock2str case: a label for failure output, the pairs to insert, and the expected text.
struct ToStringCase {
  const char *label;
  ParamList params;
  const char *expected;
};

// Each pair is written as name="value", joined by single spaces; a quote or backslash in a value
// gets a backslash in front. One bucket keeps the walk in insertion order, and an empty block
// gives an empty, non-null string.
TEST(PblockToString, GivesQuotedPairsInWalkOrder) {
  const ToStringCase cases[] = {
      {"empty", {}, ""},
      {"one", {{"uri", "/a"}}, "uri=\"/a\""},
      {"several", {{"method", "GET"}, {"uri", "/a b"}, {"protocol", "HTTP/1.0"}},
       "method=\"GET\" uri=\"/a b\" protocol=\"HTTP/1.0\""},
      {"quote and backslash", {{"v", "say \"hi\" \\ bye"}}, "v=\"say \\\"hi\\\" \\\\ bye\""},
      {"empty value", {{"a", ""}}, "a=\"\""},
  };
  for (const auto &c : cases) {
    PblockPtr pb(pblock_create(1));
    pblock_insert_all(pb.get(), c.params);
    char *text = host.f_pblock_pblock2str(pb.get(), nullptr);
    ASSERT_NE(text, nullptr) << c.label;
    EXPECT_STREQ(text, c.expected) << c.label;
    host.f_system_free(text);
  }
}

// The given text stays at the front, followed by a space and the pairs; the given text is freed
// only after the new one is built.
TEST(PblockToString, AppendsToAGivenTextAndFreesIt) {
  PblockPtr pb(pblock_create(1));
  pblock_insert_all(pb.get(), {{"a", "1"}, {"b", "2"}});
  char *first = host.f_pblock_pblock2str(pb.get(), nullptr);
  char *both = host.f_pblock_pblock2str(pb.get(), first);  // frees first
  ASSERT_NE(both, nullptr);
  EXPECT_STREQ(both, "a=\"1\" b=\"2\" a=\"1\" b=\"2\"");
  host.f_system_free(both);
}

// The given text is freed only when the result was allocated, so on failure the caller still owns
// the text and must free it.
TEST(PblockToString, LackingMemoryGivesNullAndLeavesTheTextToTheCaller) {
  PblockPtr pb(pblock_create(1));
  pblock_insert_all(pb.get(), {{"a", "1"}});
  char *first = host.f_pblock_pblock2str(pb.get(), nullptr);
  {
    Faults faults;
    // Makes system_calloc fail; pblock2str allocates its result through the table, so the fault
    // reaches it.
    faults.fail_calloc();
    EXPECT_EQ(host.f_pblock_pblock2str(pb.get(), first), nullptr);
    EXPECT_EQ(host.f_pblock_pblock2str(pb.get(), nullptr), nullptr);
  }
  EXPECT_STREQ(first, "a=\"1\"");
  host.f_system_free(first);
}

}  // namespace
}  // namespace nsapi_host
