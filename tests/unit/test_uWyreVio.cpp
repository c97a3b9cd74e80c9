// The socket layer against raw loopback peers: connect outcomes and their
// errors, the greeting wait, read time-outs, the bounded close, and that no
// descriptor outlives a failure.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "client/uWyreErrors.h"
#include "client/uWyreVio.h"
#include "tests/unit/uWyreLoopbackPeer.h"

using namespace tarn;
using namespace tarn_test;

namespace {

// A port on which nothing listens.
Word ClosedPort() {
  TLoopbackPeer p;
  return p.Port();  // the listener closes with p
}

}  // namespace

TEST(Vio, ConnectRefusedIsError2003AndLeavesNoDescriptor) {
  const Word port = ClosedPort();
  const int before = OpenDescriptorCount();
  TMysqlVio v;
  EXPECT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", port, 0, false), -6);
  EXPECT_EQ(v.FLastErrNo, 2003u);
  // ECONNREFUSED is 111 on Linux.
  EXPECT_EQ(v.FLastErrorStr, "Can't connect to MySQL server on '127.0.0.1' (111)");
  EXPECT_EQ(VioLastSystemError(), 111);
  EXPECT_EQ(v.FSd, -1);
  EXPECT_EQ(v.FType, VIO_CLOSED);
  EXPECT_EQ(OpenDescriptorCount(), before);
  // The error survives a close of the closed stream.
  EXPECT_EQ(v.VioClose(), 0);
  EXPECT_EQ(v.FLastErrNo, 2003u);
}

TEST(Vio, UnknownHostIsError2005) {
  TMysqlVio v;
  EXPECT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "no-such-host.invalid", "", 3306, 0, false), -7);
  EXPECT_EQ(v.FLastErrNo, 2005u);
  EXPECT_EQ(v.FLastErrorStr.rfind("Unknown MySQL Server Host 'no-such-host.invalid' (", 0), 0u)
      << v.FLastErrorStr;
  EXPECT_EQ(v.FSd, -1);
}

TEST(Vio, LongHostNameIsCutTo64InTheText) {
  const String host(70, 'h');
  TMysqlVio v;
  EXPECT_EQ(v.VioOpen(VIO_TYPE_TCPIP, host + ".invalid", "", 3306, 0, false), -7);
  EXPECT_EQ(v.FLastErrorStr.rfind("Unknown MySQL Server Host '" + String(64, 'h') + "' (", 0), 0u)
      << v.FLastErrorStr;
}

TEST(Vio, ServerThatAcceptsAndStaysSilentTimesOut) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;  // the kernel completes the connect; nobody ever writes
  ASSERT_TRUE(peer.Ok());
  const int before = OpenDescriptorCount();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 1, false), -7);
  const auto ms = ElapsedMs(t0);
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(v.FLastErrNo, 2003u);
  EXPECT_EQ(v.FLastErrorStr, "Can't connect to MySQL server on '127.0.0.1' (0)");
  EXPECT_EQ(v.FSd, -1);
  EXPECT_EQ(v.FType, VIO_CLOSED);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(Vio, OpenWaitsForTheGreetingAndClearsTheLastError) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  std::thread t([&] {
    if (peer.Accept()) peer.Send(Text("hello"));
  });
  v.FLastErrNo = 2013;
  v.FLastErrorStr = "old";
  EXPECT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 2, false), 0);
  t.join();
  EXPECT_EQ(v.FType, VIO_TYPE_TCPIP);
  EXPECT_GE(v.FSd, 0);
  EXPECT_EQ(v.FHPipe, 0);
  EXPECT_EQ(v.FLastErrNo, 0u);
  EXPECT_EQ(v.FLastErrorStr, "");
  char b[16] = {};
  EXPECT_EQ(v.VioRead(b, sizeof b), 5);
  EXPECT_STREQ(b, "hello");
}

TEST(Vio, OpenTwiceAndSSLKindAreRefused) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  EXPECT_EQ(v.VioOpen(VIO_TYPE_SSL, "127.0.0.1", "", peer.Port(), 0, false), -2);
  EXPECT_EQ(v.FType, VIO_CLOSED);
  EXPECT_EQ(v.FSd, -1);
  // Socket and named-pipe kinds go over TCP/IP; an empty host is 127.0.0.1.
  ASSERT_EQ(v.VioOpen(VIO_TYPE_NAMEDPIPE, "", "pipe", peer.Port(), 0, true), 0);
  EXPECT_EQ(v.FType, VIO_TYPE_TCPIP);
  ASSERT_TRUE(peer.Accept());
  const NativeInt sd = v.FSd;
  EXPECT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 0, false), -20);
  EXPECT_EQ(v.FSd, sd);
  EXPECT_EQ(v.FType, VIO_TYPE_TCPIP);
  EXPECT_EQ(v.VioWrite("x", 1), 1);
  EXPECT_EQ(peer.Recv(1), Text("x"));
}

TEST(Vio, IPv6Literal) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer(true);
  if (!peer.Ok()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "::1", "", peer.Port(), 0, false), 0)
      << v.FLastErrorStr;
  ASSERT_TRUE(peer.Accept());
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ASSERT_EQ(::getsockname(static_cast<int>(v.FSd), reinterpret_cast<sockaddr*>(&s), &len), 0);
  EXPECT_EQ(s.ss_family, AF_INET6);
  ASSERT_TRUE(peer.Send(Text("6")));
  char c = 0;
  EXPECT_EQ(v.VioRead(&c, 1), 1);
  EXPECT_EQ(c, '6');
}

TEST(Vio, ReadTimesOutOnlyWhenTimeOutsAreOn) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 0, false), 0);
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(v.FTimeout, 0);
  v.SetNoTimeOut(false);
  EXPECT_EQ(v.FTimeout, 30);  // time-outs on without a time-out: the default
  v.FTimeout = 1;
  char b[8];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(v.VioRead(b, sizeof b), -1);
  EXPECT_GE(ElapsedMs(t0), 900);
  EXPECT_LT(ElapsedMs(t0), 3000);
  EXPECT_EQ(VioLastSystemError(), 0);  // a time-out is no system error
  EXPECT_EQ(v.FType, VIO_TYPE_TCPIP);  // the stream stays open

  // Without time-outs a read outlasts FTimeout and gets its data.
  v.SetNoTimeOut(true);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    peer.Send(Text("late"));
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(v.VioRead(b, 4), 4);
  EXPECT_GE(ElapsedMs(t0), 1300);
  late.join();
  EXPECT_EQ(String(b, 4), "late");
}

TEST(Vio, ReadsEndAtPeerCloseAndWritesFailWithoutASignal) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 0, false), 0);
  ASSERT_TRUE(peer.Accept());
  peer.Send(Text("ab"));
  peer.CloseConn();
  char b[8];
  EXPECT_EQ(v.VioRead(b, 1), 1);
  EXPECT_EQ(v.VioRead(b, 8), 1);  // the rest of what was read ahead
  EXPECT_EQ(v.VioRead(b, 8), 0);  // end of stream
  // Writing into a connection the peer closed: an error, not SIGPIPE.
  Integer r = 0;
  for (int i = 0; i < 50 && r >= 0; ++i) r = v.VioWrite("xxxxxxxx", 8);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(VioLastSystemError(), EPIPE);
  EXPECT_FALSE(v.VioShouldRetry());
}

TEST(Vio, CloseDrainsButNeverPastTheTimeOut) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    if (!peer.Accept()) return;
    const TBytes junk(512, 'j');
    while (!stop) {
      if (!peer.Send(junk)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 1, false), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(v.VioClose(), 0);
  const auto ms = ElapsedMs(t0);
  stop = true;
  chatter.join();
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(v.FType, VIO_CLOSED);
  EXPECT_EQ(v.FSd, -1);
  EXPECT_EQ(v.FHPipe, -1);
  EXPECT_EQ(v.FFcntlMode, 0);
}

TEST(Vio, CloseIsQuickWhenThePeerClosesAndSendsItsFinish) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 0, false), 0);
  ASSERT_TRUE(peer.Accept());
  std::thread t([&] {
    // The peer sees the client's half-close, sends a last word and closes.
    TBytes b = peer.Recv(1, 3000);
    peer.Send(Text("bye"));
    peer.CloseConn();
    (void)b;
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(v.VioClose(), 0);
  t.join();
  EXPECT_LT(ElapsedMs(t0), 1000);
  EXPECT_EQ(v.FSd, -1);
  // Closed streams refuse I/O.
  char c;
  EXPECT_EQ(v.VioRead(&c, 1), -1);
  EXPECT_EQ(v.VioWrite("x", 1), -1);
  EXPECT_FALSE(v.VioPollRead(0));
  EXPECT_EQ(v.VioBlocking(true), -1);
}

TEST(Vio, PollReportsReadabilityAndTimeOut) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 0, false), 0);
  ASSERT_TRUE(peer.Accept());
  const int sd = static_cast<int>(v.FSd);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tarn::poll(sd, POLLIN, 250), -1);
  EXPECT_GE(ElapsedMs(t0), 200);
  EXPECT_EQ(tarn::poll(sd, POLLOUT, 0), 1);
  EXPECT_FALSE(v.VioPollRead(0));
  peer.Send(Text("z"));
  EXPECT_EQ(tarn::poll(sd, POLLIN, -1), 1);  // no limit, but data is there
  EXPECT_TRUE(v.VioPollRead(1));
}

TEST(Vio, OptionsOnTheSocket) {
  TMysqlVio v;  // closed after the peer
  TLoopbackPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_EQ(v.VioOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 0, false), 0);
  const int sd = static_cast<int>(v.FSd);
  int val = 0;
  socklen_t len = sizeof val;
  ASSERT_EQ(::getsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &val, &len), 0);
  EXPECT_NE(val, 0);
  ASSERT_EQ(::getsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &val, &len), 0);
  EXPECT_NE(val, 0);
  v.KeepAlive(false);
  ASSERT_EQ(::getsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &val, &len), 0);
  EXPECT_EQ(val, 0);
  EXPECT_EQ(::fcntl(sd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(sd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(v.VioBlocking(true), 0);
}
