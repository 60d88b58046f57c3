// The client connection: input through the session's buffer (netbuf_next
// refills), output through net_write, errors through system_errmsg.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

// Bound to the table __nsapi30_table points to at start-up, so calls go through the same slots the
// plug-in uses.
const nsapi_dispatch_t &host = *__nsapi30_table;

// A handle no connection has.
int g_nothing = 0;
// The address of a global under which no connection is registered, so a lookup with it fails with
// EBADF.
const SYS_NETFD kUnknownHandle = &g_nothing;

// Reads like the plug-in (read_input), noting how many bytes each refill
// brought.
std::string read_counting_refills(Session *sn, std::vector<int> *refills) {
  netbuf *buf = sn->inbuf;
  std::string got;
  for (;;) {
    int byte;
    if (buf->pos != buf->cursize) {
      byte = buf->inbuf[buf->pos++];
    } else {
      // Resets pos and cursize before each refill, so a cursize still 0 afterwards marks the end
      // or an error.
      buf->pos = buf->cursize = 0;
      byte = host.f_netbuf_next(buf, 1);
      if (buf->cursize == 0) return got;  // the end (IO_EOF) or an error
      refills->push_back(buf->cursize);
    }
    got += static_cast<char>(byte);
  }
}

struct RefillCase {
  const char *label;
  int buffer_size;
  std::vector<std::string> pieces;
  std::vector<int> refills;  // bytes each refill brought
};

TEST(Netbuf, RefillsAcrossBufferAndPieceBoundaries) {
  // A refill never spans pieces. With buffer 4 and pieces "hel", "lo wor", "ld", the refills are
  // "hel" (3), "lo w" (4), "or" (2) and "ld" (2).
  const RefillCase cases[] = {
      {"one piece, buffer larger", 64, {"hello world"}, {11}},
      {"one piece, buffer of 4", 4, {"hello world"}, {4, 4, 3}},
      {"pieces shorter than the buffer", 4, {"he", "llo", " wo", "rld"}, {2, 3, 3, 3}},
      {"pieces across buffer ends", 4, {"hel", "lo wor", "ld"}, {3, 4, 2, 2}},
      {"buffer of 1", 1, {"hello", " ", "world"}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto &c : cases) {
    Exchange ex(RequestFields{}, ClientFields{}, {}, c.buffer_size);
    for (const auto &piece : c.pieces) ex.feed(piece);
    std::vector<int> refills;
    EXPECT_EQ(read_counting_refills(ex.sn(), &refills), "hello world") << c.label;
    EXPECT_EQ(refills, c.refills) << c.label;
    // The end: IO_EOF, pos and cursize left as they were.
    netbuf *buf = ex.sn()->inbuf;
    // Fakes a buffer that is used up, to show that netbuf_next leaves both fields at 2 at the end.
    buf->pos = buf->cursize = 2;
    EXPECT_EQ(host.f_netbuf_next(buf, 1), IO_EOF) << c.label;
    EXPECT_EQ(buf->pos, 2) << c.label;
    EXPECT_EQ(buf->cursize, 2) << c.label;
    EXPECT_STREQ(host.f_system_errmsg(), "end of input") << c.label;
  }
}

TEST(Netbuf, AZeroByteIsNotTheEnd) {
  for (int buffer_size : {1, 2, 8}) {
    // The zero bytes fall at refill starts or in the middle, depending on the buffer size, and
    // each must come back as data.
    Exchange ex(RequestFields{}, ClientFields{}, std::string("a\0b\0", 4), buffer_size);
    EXPECT_EQ(read_input(ex.sn(), 100), std::string("a\0b\0", 4)) << buffer_size;
  }
}

TEST(Netbuf, ReadsInputFedLater) {
  Exchange ex(RequestFields{}, ClientFields{}, "ab", 8);
  EXPECT_EQ(read_input(ex.sn(), 100), "ab");
  // A memory connection's end only means nothing is fed yet, so later input can still be read.
  ex.feed("cd");
  EXPECT_EQ(read_input(ex.sn(), 100), "cd");
}

TEST(Netbuf, GivesBufferedBytesBeforeReadingAndAdvancesOnlyWhenAsked) {
  Exchange ex(RequestFields{}, ClientFields{}, "xyz", 8);
  netbuf *buf = ex.sn()->inbuf;
  EXPECT_EQ(host.f_netbuf_next(buf, 0), 'x');
  EXPECT_EQ(buf->pos, 0);
  EXPECT_EQ(buf->cursize, 3);
  EXPECT_EQ(host.f_netbuf_next(buf, 1), 'x');
  EXPECT_EQ(host.f_netbuf_next(buf, 1), 'y');
  EXPECT_EQ(buf->pos, 2);
  // The first refill took all 3 bytes, because the buffer of 8 is larger.
  EXPECT_EQ(ex.connection().unread(), 0U);
}

TEST(Netbuf, RefusesABufferWithoutConnectionOrStorage) {
  // A buffer with no storage fails on the argument check. stray has storage but an unknown handle,
  // so it fails with EBADF, whose text is "Bad file descriptor".
  netbuf none{};
  EXPECT_EQ(host.f_netbuf_next(&none, 1), IO_ERROR);
  EXPECT_EQ(host.f_netbuf_next(nullptr, 1), IO_ERROR);
  unsigned char storage[4];
  netbuf stray{};
  stray.sd = kUnknownHandle;
  stray.maxsize = 4;
  stray.inbuf = storage;
  EXPECT_EQ(host.f_netbuf_next(&stray, 1), IO_ERROR);
  EXPECT_STREQ(host.f_system_errmsg(), "Bad file descriptor");
}

TEST(NetWrite, WritesEveryByteToTheClient) {
  Exchange ex(RequestFields{});
  EXPECT_EQ(host.f_net_write(ex.sn()->csd, "hello ", 6), 6);
  EXPECT_EQ(host.f_net_write(ex.sn()->csd, "world", 5), 5);
  // A zero-length write gives 0, not IO_ERROR, since write_all treats size 0 as success.
  EXPECT_EQ(host.f_net_write(ex.sn()->csd, "", 0), 0);
  EXPECT_EQ(ex.written(), "hello world");
}

TEST(NetWrite, RefusesBadArguments) {
  Exchange ex(RequestFields{});
  EXPECT_EQ(host.f_net_write(ex.sn()->csd, nullptr, 3), IO_ERROR);
  EXPECT_EQ(host.f_net_write(ex.sn()->csd, "abc", -1), IO_ERROR);
  EXPECT_EQ(host.f_net_write(kUnknownHandle, "abc", 3), IO_ERROR);
  EXPECT_STREQ(host.f_system_errmsg(), "Bad file descriptor");
  EXPECT_EQ(ex.written(), "");
}

TEST(NetWrite, ADescriptorIsUnknownOnceItsSessionEnded) {
  SYS_NETFD sd;
  {
    Exchange ex(RequestFields{});
    sd = ex.sn()->csd;
  }
  // Ending the session unregistered its connection, so the old handle no longer finds it.
  EXPECT_EQ(host.f_net_write(sd, "x", 1), IO_ERROR);
}

TEST(NetWrite, ErrorTextsBelongToTheirThread) {
  Exchange ex(RequestFields{});
  host.f_net_write(kUnknownHandle, "x", 1);
  std::string other;
  std::thread([&] { other = host.f_system_errmsg(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(host.f_system_errmsg(), "Bad file descriptor");
}

class Socket : public ::testing::Test {
 protected:
  // fds_[0] goes to a SocketConnection that closes it, so TearDown closes only fds_[1].
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};  // [0] goes to the session
};

TEST_F(Socket, CarriesInputAndOutput) {
  HostSession session(std::make_shared<SocketConnection>(fds_[0]), ClientFields{}, 4, 5);
  ASSERT_EQ(write(fds_[1], "ping!", 5), 5);
  // Shutting the writing side makes recv give 0 after the five bytes, so read_input stops instead
  // of waiting.
  shutdown(fds_[1], SHUT_WR);
  EXPECT_EQ(read_input(session.get(), 100), "ping!");
  EXPECT_EQ(host.f_net_write(session.get()->csd, "pong", 4), 4);
  char reply[8] = {};
  EXPECT_EQ(read(fds_[1], reply, sizeof reply), 4);
  EXPECT_STREQ(reply, "pong");
}

TEST_F(Socket, AClosedPeerFailsTheWriteWithItsReason) {
  HostSession session(std::make_shared<SocketConnection>(fds_[0]), ClientFields{});
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(host.f_net_write(session.get()->csd, "x", 1), IO_ERROR);  // no SIGPIPE either
  // MSG_NOSIGNAL turns the closed peer into EPIPE, whose text is "Broken pipe".
  EXPECT_STREQ(host.f_system_errmsg(), "Broken pipe");
}

TEST_F(Socket, StaysOpenWhenItsOwnerKeepsIt) {
  {
    // close_when_done is false, so the descriptor outlives the session; the test closes it itself
    // at the end.
    HostSession session(std::make_shared<SocketConnection>(fds_[0], false), ClientFields{});
    EXPECT_EQ(host.f_net_write(session.get()->csd, "a", 1), 1);
  }
  EXPECT_EQ(write(fds_[0], "b", 1), 1);
  char got[3] = {};
  EXPECT_EQ(read(fds_[1], got, 2), 2);
  EXPECT_STREQ(got, "ab");
  close(fds_[0]);
}

TEST_F(Socket, TheLatestSessionOnADescriptorServesIt) {
  auto socket = std::make_shared<SocketConnection>(fds_[0]);
  auto first = std::make_unique<HostSession>(socket, ClientFields{});
  HostSession second(socket, ClientFields{});
  second.unread("next");
  // Destroying the first session on the shared socket must leave the second one able to write and
  // read.
  first.reset();  // leaves the second session's registration alone
  EXPECT_EQ(host.f_net_write(second.get()->csd, "x", 1), 1);
  EXPECT_EQ(read_input(second.get(), 4), "next");
}

TEST_F(Socket, AnIdleClientEndsTheInputAfterTheReadTimeout) {
  HostSession session(std::make_shared<SocketConnection>(fds_[0]), ClientFields{}, 16, 1);
  // The peer sends nothing, so poll runs out after 1 second and netbuf_next gives IO_ERROR.
  EXPECT_EQ(host.f_netbuf_next(session.get()->inbuf, 1), IO_ERROR);
  EXPECT_STREQ(host.f_system_errmsg(), "read timed out");
}

}  // namespace
}  // namespace nsapi_host
