// Each fault switch, reached through the table as the plug-in reaches it, and
// undone when its scope ends.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

const nsapi_dispatch_t &host = *__nsapi30_table;

// saved_ copies the table before the test runs. TearDown compares it byte for byte, proving that
// each Faults and Override put its entries back.
class FaultsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every entry is back to the host's own.
    EXPECT_EQ(std::memcmp(__nsapi30_table, &saved_, sizeof saved_), 0);
  }
  std::string read_all() { return read_input(ex_.sn(), 100); }
  const nsapi_dispatch_t saved_ = (*__nsapi30_table);
  // Declared after saved_, so the table is copied first. The buffer holds 4 bytes.
  Exchange ex_{RequestFields{.srvhdrs = {}}, ClientFields{}, {}, 4};
};

TEST_F(FaultsTest, StartResponseRefusesAndSendsNothing) {
  {
    Faults faults;
    faults.refuse_start_response(REQ_NOACTION);
    // The status is set so that, once the faults end, the real start_response sends "200 OK".
    host.f_http_status(ex_.sn(), ex_.rq(), 200, nullptr);
    EXPECT_EQ(host.f_http_start_response(ex_.sn(), ex_.rq()), REQ_NOACTION);
    faults.refuse_start_response(REQ_ABORTED);
    EXPECT_EQ(host.f_http_start_response(ex_.sn(), ex_.rq()), REQ_ABORTED);
    // Counts both refused calls; the counter restarts when Faults is built.
    EXPECT_EQ(faults.calls(), 2);
    EXPECT_EQ(ex_.written(), "");
  }
  EXPECT_EQ(host.f_http_start_response(ex_.sn(), ex_.rq()), REQ_PROCEED);
  EXPECT_EQ(ex_.written(), "HTTP/1.1 200 OK\r\n\r\n");
}

TEST_F(FaultsTest, NetWriteFailsWithItsReason) {
  Faults faults;
  faults.fail_net_write("Connection reset by peer");
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "abc", 3), IO_ERROR);
  EXPECT_STREQ(host.f_system_errmsg(), "Connection reset by peer");
  EXPECT_EQ(ex_.written(), "");
}

TEST_F(FaultsTest, NetWriteWritesShort) {
  Faults faults;
  faults.short_net_write(3);
  // The caller resends the rest, as these calls do: 3 + 3 + 2 = 8 bytes.
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "abcdefgh", 8), 3);
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "defgh", 5), 3);
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "gh", 2), 2);
  EXPECT_EQ(ex_.written(), "abcdefgh");
}

TEST_F(FaultsTest, NetWriteFailsAfterSomeBytes) {
  Faults faults;
  faults.fail_net_write_after(5, "Broken pipe");
  // Budget 5: "abc" uses 3, "defg" is cut to the remaining 2, and then the budget is 0, so the
  // call fails.
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "abc", 3), 3);
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "defg", 4), 2);
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "fg", 2), IO_ERROR);
  EXPECT_STREQ(host.f_system_errmsg(), "Broken pipe");
  EXPECT_EQ(ex_.written(), "abcde");
}

TEST_F(FaultsTest, InputEndsAtOnceButBufferedBytesStayReadable) {
  ex_.feed("abcdef");
  // The buffer of 4 takes "abcd" and leaves "ef" with the connection; that is the 2 unread bytes
  // checked below.
  ASSERT_EQ(host.f_netbuf_next(ex_.sn()->inbuf, 1), 'a');  // "abcd" buffered
  Faults faults;
  faults.end_input();
  EXPECT_EQ(read_all(), "bcd");
  // The end, as a real server tells it: IO_EOF with pos and cursize kept.
  netbuf *buf = ex_.sn()->inbuf;
  EXPECT_EQ(host.f_netbuf_next(buf, 1), IO_EOF);
  EXPECT_EQ(buf->pos, buf->cursize);
  EXPECT_EQ(ex_.connection().unread(), 2U);
}

TEST_F(FaultsTest, InputEndsAfterSomeBytes) {
  ex_.feed("0123456789");
  Faults faults;
  faults.end_input_after(6);
  // The first refill "0123" leaves a budget of 2. The second reads "4567" but keeps cursize 2, and
  // then the input ends.
  EXPECT_EQ(read_all(), "012345");
}

TEST_F(FaultsTest, CallocFailsAfterSomeSuccesses) {
  Faults faults;
  faults.fail_calloc(2);
  EXPECT_NE(host.f_system_calloc(8), nullptr);
  EXPECT_NE(host.f_system_calloc(8), nullptr);
  EXPECT_EQ(host.f_system_calloc(8), nullptr);
  EXPECT_EQ(host.f_system_calloc(8), nullptr);
  // Only the two successful callocs are counted; the null results allocate nothing.
  EXPECT_EQ(ex_.request().live_allocations(), 2U);
}

TEST_F(FaultsTest, DnsLookupAndTranslationGiveNull) {
  ClientFields client;
  client.dns = "client.example.com";
  // The name-translation setting makes translate_uri return a path before the fault is set.
  ConfigScope config(HostConfig{.objset = ObjectSet::with_default_object(
                                    {{Phase::kNameTrans, {{"root", "/docs"}}}})});
  Exchange ex(RequestFields{}, client);
  char uri[] = "/a";
  ASSERT_STREQ(host.f_session_dns_lookup(ex.sn(), 0), "client.example.com");
  ASSERT_NE(host.f_servact_translate_uri(uri, ex.sn()), nullptr);
  Faults faults;
  faults.null_dns_lookup();
  faults.null_translate_uri();
  EXPECT_EQ(host.f_session_dns_lookup(ex.sn(), 0), nullptr);
  EXPECT_EQ(host.f_servact_translate_uri(uri, ex.sn()), nullptr);
}

int g_seen_size = 0;

TEST_F(FaultsTest, OverrideReplacesOneEntryAndCallsThrough) {
  // A static, because a lambda turned into a function pointer with + cannot capture; it reaches
  // the guard through this.
  static Override<nsapi_net_write_fn> *active = nullptr;
  Override guard(__nsapi30_table->f_net_write, +[](SYS_NETFD sd, const void *buf, int size) {
    g_seen_size = size;
    // Calls the saved net_write with at most 2 bytes.
    return active->original()(sd, buf, size > 2 ? 2 : size);
  });
  active = &guard;
  EXPECT_EQ(host.f_net_write(ex_.sn()->csd, "xyz", 3), 2);
  EXPECT_EQ(g_seen_size, 3);
  EXPECT_EQ(ex_.written(), "xy");
}

TEST_F(FaultsTest, OnlyOneFaultsAtATime) {
  Faults first;
  // The first Faults already set the active flag, so a second one throws.
  EXPECT_THROW(Faults second, std::logic_error);
}

}  // namespace
}  // namespace nsapi_host
