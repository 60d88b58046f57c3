/*
 * Runs the socket calls against real sockets. A loopback Listener supplies ports for Connect,
 * Cping and IsAlive. Socketpairs feed PacketReader byte streams written in pieces, to check how
 * packets are cut, when reads time out, and how bad packets and closed streams are reported.
 */
#include "socket_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace ajp {
namespace {

// A loopback listener on a free port.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 in the zeroed address lets the kernel pick a free port, which getsockname
    // reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
      throw std::runtime_error("listen");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  // Close can run twice, from the test and from the destructor; -1 marks it as done.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Accept() const { return accept(fd_, nullptr, nullptr); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SocketIo, ARefusedConnectSaysClosed) {
  Listener listener;
  const int port = listener.port();
  // The closed listener leaves a port that refuses connections, which Connect reports as kClosed.
  // A .invalid name never resolves, which gives kError.
  listener.Close();
  Io why = Io::kOk;
  EXPECT_EQ(Connect("127.0.0.1", port, 1000, &why), -1);
  EXPECT_EQ(why, Io::kClosed);
  EXPECT_EQ(Connect("no-such-host.invalid", port, 1000, &why), -1);
  EXPECT_EQ(why, Io::kError);
}

TEST(SocketIo, CpingAndLiveness) {
  Listener listener;
  Io why = Io::kError;
  // The connect completes through the listen backlog before Accept is called.
  const int fd = Connect("127.0.0.1", listener.port(), 1000, &why);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(why, Io::kOk);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(IsAlive(fd));

  // No answer: the CPING times out.
  EXPECT_EQ(Cping(fd, 30), Io::kTimeout);
  // The 30 ms CPING above timed out because peer never answered. Its five bytes still wait at peer
  // and are read off here, so the next exchange starts in step.
  std::uint8_t cping[5];
  ASSERT_EQ(ReadExact(peer, cping, sizeof cping, 1000), Io::kOk);
  EXPECT_EQ(cping[4], 10);

  const std::uint8_t cpong[] = {'A', 'B', 0, 1, 9};
  // Cping blocks this thread, so a second thread reads the CPING and sends the CPONG.
  std::thread answer([&] {
    std::uint8_t got[5];
    if (ReadExact(peer, got, sizeof got, 5000) == Io::kOk) {
      WriteAll(peer, cpong, sizeof cpong, 5000);
    }
  });
  EXPECT_EQ(Cping(fd, 5000), Io::kOk);
  answer.join();

  // Something unasked for, or a close, makes a pooled socket unusable.
  WriteAll(peer, cpong, 1, 1000);
  std::uint8_t byte = 0;
  // The unasked byte may take a moment to arrive, so this polls every millisecond for up to about
  // 5 s.
  for (int waited = 0; waited < 5000 && IsAlive(fd); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(IsAlive(fd));
  // Reading the byte makes the socket idle again. After peer closes, the end of stream reads as
  // kClosed and keeps the socket readable.
  ASSERT_EQ(ReadExact(fd, &byte, 1, 1000), Io::kOk);
  EXPECT_TRUE(IsAlive(fd));
  close(peer);
  EXPECT_EQ(ReadExact(fd, &byte, 1, 1000), Io::kClosed);
  EXPECT_FALSE(IsAlive(fd));
  CloseSocket(fd);
}

TEST(SocketIo, PacketReaderCutsWhatArrivedIntoPackets) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  // Two packets and the start of a third in one write; its rest later.
  const std::uint8_t first[] = {'A', 'B', 0, 1, 9, 'A', 'B', 0, 2, 5, 1, 'A', 'B', 0, 3, 3};
  // Two whole packets with payloads {9} and {5, 1}, then the header of a 3-byte packet followed by
  // one of its payload bytes.
  ASSERT_EQ(WriteAll(ends[1], first, sizeof first, 1000), Io::kOk);
  // Room for two packets of the 16-byte packet size, as PacketReader requires.
  std::uint8_t storage[2 * 16];
  PacketReader reader(storage, sizeof storage);
  const std::uint8_t *payload = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(reader.Next(ends[0], 16, 1000, &payload, &length), Io::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + length), std::vector<std::uint8_t>{9});
  ASSERT_EQ(reader.Next(ends[0], 16, 1000, &payload, &length), Io::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + length),
            (std::vector<std::uint8_t>{5, 1}));
  EXPECT_FALSE(reader.Drained());
  // The third packet is incomplete, so Next times out, and its bytes stay buffered for the next
  // call.
  EXPECT_EQ(reader.Next(ends[0], 16, 20, &payload, &length), Io::kTimeout);
  const std::uint8_t rest[] = {0, 0, 'X', 'Y', 0, 1, 9};
  ASSERT_EQ(WriteAll(ends[1], rest, sizeof rest, 1000), Io::kOk);
  ASSERT_EQ(reader.Next(ends[0], 16, 1000, &payload, &length), Io::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + length),
            (std::vector<std::uint8_t>{3, 0, 0}));
  // The rest of the bytes complete {3, 0, 0}. The header after it starts with XY rather than AB,
  // so that packet is refused.
  EXPECT_EQ(reader.Next(ends[0], 16, 1000, &payload, &length), Io::kError);
  // A packet longer than the packet size is refused as well.
  PacketReader other(storage, sizeof storage);
  // A fresh reader, since the first one is out of step. 4 + 13 bytes exceed the 16-byte packet
  // size.
  const std::uint8_t longer[] = {'A', 'B', 0, 13};
  ASSERT_EQ(WriteAll(ends[1], longer, sizeof longer, 1000), Io::kOk);
  EXPECT_EQ(other.Next(ends[0], 16, 1000, &payload, &length), Io::kError);
  close(ends[1]);
  // With the writer closed and nothing left to read, recv sees the end of stream.
  PacketReader last(storage, sizeof storage);
  EXPECT_EQ(last.Next(ends[0], 16, 1000, &payload, &length), Io::kClosed);
  close(ends[0]);
}

TEST(SocketIo, AReaderOfAWaitingSocketTakesPacketsAndTimesOut) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  // For a waiting reader, these 20 ms bound each read, not the timeout passed to Next.
  ASSERT_TRUE(SetReadWait(ends[0], 20));
  std::uint8_t storage[2 * 16];
  PacketReader reader(storage, sizeof storage, true);
  const std::uint8_t *payload = nullptr;
  std::size_t length = 0;
  EXPECT_FALSE(reader.HasPacket());
  EXPECT_EQ(reader.Next(ends[0], 16, 20, &payload, &length), Io::kTimeout);
  const std::uint8_t two[] = {'A', 'B', 0, 1, 9, 'A', 'B', 0, 2, 5, 1};
  ASSERT_EQ(WriteAll(ends[1], two, sizeof two, 1000), Io::kOk);
  ASSERT_EQ(reader.Next(ends[0], 16, 20, &payload, &length), Io::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + length), std::vector<std::uint8_t>{9});
  // Both packets arrived in one recv, so the second one needs no read.
  EXPECT_TRUE(reader.HasPacket());
  ASSERT_EQ(reader.Next(ends[0], 16, 20, &payload, &length), Io::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + length),
            (std::vector<std::uint8_t>{5, 1}));
  EXPECT_FALSE(reader.HasPacket());
  EXPECT_TRUE(reader.Drained());
  // Half a packet is not one.
  ASSERT_EQ(WriteAll(ends[1], two, 4, 1000), Io::kOk);
  // Only the header of a one-byte packet has been sent, so Next times out and HasPacket stays
  // false.
  ASSERT_EQ(reader.Next(ends[0], 16, 20, &payload, &length), Io::kTimeout);
  EXPECT_FALSE(reader.HasPacket());
  // Writes and CPINGs on it still keep their own deadlines.
  EXPECT_EQ(Cping(ends[0], 20), Io::kTimeout);
  // The Cping above kept its own 20 ms deadline, because its write and read use MSG_DONTWAIT and
  // poll. Once the writer closes, the waiting reader's recv sees the end of stream.
  close(ends[1]);
  EXPECT_EQ(reader.Next(ends[0], 16, 20, &payload, &length), Io::kClosed);
  close(ends[0]);
}

}  // namespace
}  // namespace ajp
