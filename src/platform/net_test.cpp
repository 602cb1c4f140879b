/*
 * Checks the loopback TCP wrappers against the system: address parsing and its round trip through
 * to_string, a listener's system-picked port and its release on close, the system's error texts,
 * and a stream's writes, reads, read time-out and writes to a gone peer. Streams run against Peer,
 * a plain-socket server on its own thread that accepts one connection, so the wrappers are not
 * tested only against themselves. Each Peer must be destroyed only once its serve function can
 * return, since the destructor joins that thread.
 */
#include "platform/net.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kemro::platform {
namespace {

// Every case that resolves is also printed back with to_string and must give the input text
// unchanged.
TEST(SocketAddressTest, ResolvesLiteralAddressesOnly) {
  struct Case {
    const char* text;
    bool resolves;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:0", true, 0},
      {"127.0.0.1:65535", true, 65535},
      {"[::1]:8080", true, 8080},
      {"localhost:80", false, 0},  // a name: never looked up
      {"127.0.0.1", false, 0},
      {"127.0.0.1:", false, 0},
      {"127.0.0.1:65536", false, 0},
      {"127.0.0.1:+80", false, 0},
      {"127.0.0.1:80x", false, 0},
      {"::1:80", false, 0},
      {"[::1]80", false, 0},
  };
  for (const Case& c : cases) {
    Result<SocketAddress> address = SocketAddress::resolve(c.text);
    ASSERT_EQ(address.has_value(), c.resolves) << c.text;
    if (address) {
      EXPECT_EQ(address->port(), c.port) << c.text;
      EXPECT_EQ(address->to_string(), c.text) << c.text;
    }
  }
}

// Connects to the IPv4 loopback at `port`. A resolve failure is passed on as the error.
Result<TcpStream> connect_to(std::uint16_t port) {
  auto address = SocketAddress::resolve("127.0.0.1:" + std::to_string(port));
  if (!address) return fail(address.error());
  return TcpStream::connect(*address);
}

TEST(TcpListenerTest, SystemPickedPortIsFreeAgainAfterClose) {
  Result<TcpListener> listener = TcpListener::bind("127.0.0.1:0", 128);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  Result<SocketAddress> local = listener->local_address();
  ASSERT_TRUE(local.has_value());
  std::uint16_t port = local->port();
  // Port 0 asked the system to choose, so the bound port must be a real one.
  EXPECT_NE(port, 0);
  EXPECT_EQ(local->to_string(), "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(connect_to(port).has_value()) << "listening while open";

  // After close, a connect to the same port must be refused, and the port must bind anew.
  listener->close();
  Result<TcpStream> refused = connect_to(port);
  ASSERT_FALSE(refused.has_value()) << "nothing accepts on a closed listener";
  EXPECT_EQ(refused.error().message(), "Connection refused (os error 111)");
  EXPECT_TRUE(TcpListener::bind("127.0.0.1:" + std::to_string(port), 128).has_value())
      << "the port can be bound again at once";
}

TEST(TcpListenerTest, BindErrorsCarryTheSystemText) {
  Result<TcpListener> first = TcpListener::bind("127.0.0.1:0", 128);
  ASSERT_TRUE(first.has_value());
  std::string taken = first->local_address()->to_string();
  // Binding a second listener to the first one's exact address must fail with the system's text. A
  // host name fails earlier, in resolve.
  Result<TcpListener> second = TcpListener::bind(taken, 128);
  ASSERT_FALSE(second.has_value()) << taken;
  EXPECT_EQ(second.error().message(), "Address already in use (os error 98)");
  EXPECT_FALSE(TcpListener::bind("localhost:0", 128).has_value());
}

// A peer made of plain sockets, so the stream is tested against something
// other than itself. It accepts one connection and hands it to `serve`.
class Peer {
 public:
  // Binds the IPv4 loopback at port 0 and reads the chosen port back with getsockname. The thread
  // captures `this` and a copy of `serve`, so a Peer must stay where it was built until it is
  // destroyed.
  template <typename Serve>
  explicit Peer(Serve serve) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, serve] {
      // Blocks until the test connects. The connection is closed once serve returns, and the
      // test's reads see that as the end of the stream.
      int connection = ::accept(listener_, nullptr, nullptr);
      serve(connection);
      ::close(connection);
    });
  }
  // Joins first, so destruction waits for serve to return, and the listener is closed only after
  // its one accept.
  ~Peer() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string read_until_closed(int fd) {
  std::string received;
  char buffer[4096];
  // Appends until recv gives 0 (the peer closed) or an error.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, n);
  return received;
}

TEST(TcpStreamTest, WritesEveryByteOfALargeBuffer) {
  // 4 MiB, so write_all must keep sending whenever one send takes fewer bytes than asked.
  std::string sent(4 << 20, 'k');
  std::string received;
  {
    Peer peer([&](int fd) { received = read_until_closed(fd); });
    Result<TcpStream> stream = connect_to(peer.port());
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(stream->write_all(sent).has_value());
    // Closing inside the scope lets read_until_closed see the end and serve return before ~Peer
    // joins; otherwise the join would wait forever.
    stream->close();
  }
  EXPECT_EQ(received.size(), sent.size());
}

TEST(TcpStreamTest, ReadGivesZeroWhenThePeerCloses) {
  // The peer sends two bytes and closes, so the first read gives 2 and the second gives 0.
  Peer peer([](int fd) { ::send(fd, "hi", 2, 0); });
  Result<TcpStream> stream = connect_to(peer.port());
  ASSERT_TRUE(stream.has_value());
  char buffer[16];
  Result<std::size_t> first = stream->read_once(buffer);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 2u);
  Result<std::size_t> second = stream->read_once(buffer);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 0u);
}

TEST(TcpStreamTest, SilentPeerMakesTheReadTimeOut) {
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  {
    // The peer blocks on the pipe instead of sending, so the read can only time out. The write to
    // release[1] unblocks it before ~Peer joins.
    Peer peer([&](int) {
      char byte;
      (void)::read(release[0], &byte, 1);
    });
    Result<TcpStream> stream = connect_to(peer.port());
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(stream->set_read_timeout(std::chrono::milliseconds(50)).has_value());
    char buffer[16];
    Result<std::size_t> read = stream->read_once(buffer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code(), EAGAIN) << read.error().message();
    EXPECT_FALSE(stream->set_read_timeout(std::chrono::milliseconds(0)).has_value());
    (void)::write(release[1], "x", 1);
  }
  ::close(release[0]);
  ::close(release[1]);
}

TEST(TcpStreamTest, WritingToAGonePeerIsAnErrorNotASignal) {
  // The Peer lives only inside the lambda. Its serve returns at once, so the connection and the
  // listener are closed before any write.
  Result<TcpStream> stream = [] {
    Peer peer([](int) {});
    return connect_to(peer.port());
  }();
  ASSERT_TRUE(stream.has_value());
  std::string chunk(1 << 16, 'x');
  Result<void> written;
  // The first writes may still be buffered; the reset shows within a few.
  for (int i = 0; i < 100 && written.has_value(); ++i) written = stream->write_all(chunk);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().code() == EPIPE || written.error().code() == ECONNRESET)
      << written.error().message();
}

}  // namespace
}  // namespace kemro::platform
