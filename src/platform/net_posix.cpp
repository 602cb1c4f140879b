// Loopback TCP on POSIX sockets.
#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kemro::platform {

namespace {

// Reports every malformed address text the same way; it is never a system
// error, since no lookup is made.
std::unexpected<Error> invalid_address() { return fail("invalid socket address"); }

// Narrows the handle to the int descriptor that the POSIX calls take. kNoSocket becomes -1, which
// those calls reject with EBADF.
int fd_of(const OwnedSocket& socket) { return static_cast<int>(socket.get()); }

}  // namespace

Result<SocketAddress> SocketAddress::resolve(std::string_view text) {
  std::string host;
  std::string_view port_text;
  bool bracketed = false;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    // The test close + 1 >= text.size() also covers "[::1]" with nothing after the bracket, so
    // text[close + 1] is only read inside the string.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return invalid_address();
    }
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    bracketed = true;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid_address();
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return invalid_address();
  }

  SocketAddress address;
  // Brackets alone decide the family: an unbracketed IPv6 host never parses here, and a bracketed
  // IPv4 host fails in the IPv6 parse.
  if (!bracketed) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &ipv4.sin_addr) != 1) return invalid_address();
    // storage_ holds the structure's bytes and size_ its exact length; bind and connect pass that
    // length on as the address length.
    std::memcpy(address.storage_.data(), &ipv4, sizeof ipv4);
    address.size_ = sizeof ipv4;
    address.family_ = Family::kIpv4;
  } else {
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &ipv6.sin6_addr) != 1) return invalid_address();
    std::memcpy(address.storage_.data(), &ipv6, sizeof ipv6);
    address.size_ = sizeof ipv6;
    address.family_ = Family::kIpv6;
  }
  return address;
}

// Copies into a sockaddr_storage first, so ss_family is read from aligned memory whatever the
// caller's buffer. It fails on a size larger than that storage, a family other than IPv4 or IPv6,
// or a size too small for the family's structure. size_ becomes the family's structure size, not
// the given size.
Result<SocketAddress> SocketAddress::from_native(const void* native, std::size_t size) {
  sockaddr_storage storage{};
  if (size > sizeof storage) return fail("invalid argument");
  std::memcpy(&storage, native, size);
  SocketAddress address;
  if (storage.ss_family == AF_INET && size >= sizeof(sockaddr_in)) {
    address.family_ = Family::kIpv4;
    address.size_ = sizeof(sockaddr_in);
  } else if (storage.ss_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    address.family_ = Family::kIpv6;
    address.size_ = sizeof(sockaddr_in6);
  } else {
    return fail("invalid argument");
  }
  std::memcpy(address.storage_.data(), &storage, address.size_);
  return address;
}

// Only two families exist, so anything not IPv4 is read as IPv6. The port is stored in network
// byte order and converted back here.
std::uint16_t SocketAddress::port() const {
  if (family_ == Family::kIpv4) {
    sockaddr_in ipv4;
    std::memcpy(&ipv4, storage_.data(), sizeof ipv4);
    return ntohs(ipv4.sin_port);
  }
  sockaddr_in6 ipv6;
  std::memcpy(&ipv6, storage_.data(), sizeof ipv6);
  return ntohs(ipv6.sin6_port);
}

std::string SocketAddress::to_string() const {
  // INET6_ADDRSTRLEN has room for either family's text. IPv6 is bracketed so the result parses
  // again with resolve, as in "[::1]:8080".
  char text[INET6_ADDRSTRLEN] = {};
  if (family_ == Family::kIpv4) {
    sockaddr_in ipv4;
    std::memcpy(&ipv4, storage_.data(), sizeof ipv4);
    inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port());
  }
  sockaddr_in6 ipv6;
  std::memcpy(&ipv6, storage_.data(), sizeof ipv6);
  inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port());
}

namespace {
// Picks the socket's domain from the address family, so bind and connect get a matching socket.
// The descriptor is wrapped at once, so every later failure closes it.
Result<OwnedSocket> open_stream_socket(const SocketAddress& address) {
  int domain = address.family() == SocketAddress::Family::kIpv4 ? AF_INET : AF_INET6;
  // Close-on-exec: a launched child must not keep our sockets open.
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail_errno("socket", errno);
  return OwnedSocket(fd);
}
}  // namespace

void OwnedSocket::reset() {
  // Setting kNoSocket after the close makes a second reset, close() after close(), and a
  // moved-from object's destructor do nothing.
  if (socket_ == kNoSocket) return;
  // close() must not be retried on EINTR on Linux: the descriptor is gone.
  ::close(static_cast<int>(socket_));
  socket_ = kNoSocket;
}

// --- TcpListener -----------------------------------------------------------

Result<TcpListener> TcpListener::bind(std::string_view address_text, int backlog) {
  auto address = SocketAddress::resolve(address_text);
  if (!address) return fail(address.error());
  auto socket = open_stream_socket(*address);
  if (!socket) return fail(socket.error());
  // The listener owns the socket before bind and listen, so an early return on their failure
  // closes it through the destructor.
  TcpListener listener(std::move(*socket));
  if (::bind(fd_of(listener.socket_), static_cast<const sockaddr*>(address->native()),
             static_cast<socklen_t>(address->native_size())) != 0) {
    return fail_errno("bind", errno);
  }
  if (::listen(fd_of(listener.socket_), backlog) != 0) return fail_errno("listen", errno);
  return listener;
}

void TcpListener::close() { socket_.reset(); }

Result<SocketAddress> TcpListener::local_address() const {
  sockaddr_storage storage{};
  // getsockname shrinks size to the bytes it wrote. from_native uses that size to check that the
  // family's structure is complete.
  socklen_t size = sizeof storage;
  if (::getsockname(fd_of(socket_), reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
    return fail_errno("getsockname", errno);
  }
  return SocketAddress::from_native(&storage, size);
}

// --- TcpStream -------------------------------------------------------------

Result<TcpStream> TcpStream::connect(const SocketAddress& address) {
  auto socket = open_stream_socket(address);
  if (!socket) return fail(socket.error());
  TcpStream stream(std::move(*socket));
  int fd = fd_of(stream.socket_);
  if (::connect(fd, static_cast<const sockaddr*>(address.native()),
                static_cast<socklen_t>(address.native_size())) == 0) {
    return stream;
  }
  // Only EINTR is waited out. Any other errno ends the call, and the stream's destructor closes
  // the socket.
  if (errno != EINTR) return fail_errno("connect", errno);
  // An interrupted connect goes on in the background: wait for its outcome.
  pollfd waiting{fd, POLLOUT, 0};
  // A timeout of -1 waits without limit, in line with connect having no time-out of its own. A
  // poll that is itself interrupted is made again.
  while (::poll(&waiting, 1, -1) < 0) {
    if (errno != EINTR) return fail_errno("poll", errno);
  }
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR carries the result of the finished connect: 0 on success, otherwise the errno value
  // that connect would have given, reported under "connect".
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail_errno("getsockopt", errno);
  if (error != 0) return fail_errno("connect", error);
  return stream;
}

void TcpStream::close() { socket_.reset(); }

Result<void> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  // Zero and negative durations are refused, because in SO_RCVTIMEO a zero timeval switches the
  // time-out off.
  if (timeout.count() <= 0) return fail("cannot set a 0 duration timeout");
  timeval value{};
  // Splits milliseconds into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_of(socket_), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    return fail_errno("setsockopt", errno);
  }
  return {};
}

Result<void> TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has closed gives EPIPE instead of a SIGPIPE
    // that would end the whole program.
    ssize_t sent = ::send(fd_of(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // EINTR means nothing was sent, so the same bytes are sent again. Any other error, EPIPE
    // included, ends the call, and part of the data may already have gone out.
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail_errno("send", errno);
    }
    // A zero-byte send for a non-empty buffer would repeat forever, so it counts as an error.
    // Example: with 10 bytes, send returns 4 and remove_prefix leaves 6 for the next round.
    if (sent == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::size_t> TcpStream::read_once(std::span<char> buffer) {
  // Exactly one receive. With a read time-out set, the system never resumes
  // a receive that a signal interrupted (SA_RESTART or not); making it again
  // would start a fresh time-out, so EINTR is reported like any other error.
  ssize_t received = ::recv(fd_of(socket_), buffer.data(), buffer.size(), 0);
  // With a read time-out set, an expired wait arrives here as EAGAIN, which is what the time-out
  // test checks.
  if (received < 0) return fail_errno("recv", errno);
  // received is at least 0 here, and 0 means the peer shut down its side.
  return static_cast<std::size_t>(received);
}

}  // namespace kemro::platform
