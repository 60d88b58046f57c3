#include "socket_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ajp {
namespace {

// A loopback listener on a free port.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  const int fd = Connect("127.0.0.1", listener.port(), 1000, &why);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(why, Io::kOk);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(IsAlive(fd));

  // No answer: the CPING times out.
  EXPECT_EQ(Cping(fd, 30), Io::kTimeout);
  std::uint8_t cping[5];
  ASSERT_EQ(ReadExact(peer, cping, sizeof cping, 1000), Io::kOk);
  EXPECT_EQ(cping[4], 10);

  const std::uint8_t cpong[] = {'A', 'B', 0, 1, 9};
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
  for (int waited = 0; waited < 5000 && IsAlive(fd); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(IsAlive(fd));
  ASSERT_EQ(ReadExact(fd, &byte, 1, 1000), Io::kOk);
  EXPECT_TRUE(IsAlive(fd));
  close(peer);
  EXPECT_EQ(ReadExact(fd, &byte, 1, 1000), Io::kClosed);
  EXPECT_FALSE(IsAlive(fd));
  CloseSocket(fd);
}

}  // namespace
}  // namespace ajp
