// Loopback TCP: socket addresses parsed from literal address text, a
// listening socket and a connected stream.
//
// Sockets are owned by their object and closed by its destructor (or by an
// earlier close()). Objects are move-only and not shared between threads;
// each call blocks the calling thread only as its contract says.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kemro::platform {

// An IPv4 or IPv6 socket address (address and port).
class SocketAddress {
 public:
  enum class Family { kIpv4, kIpv6 };

  // Parses a literal address with its port: "127.0.0.1:8080" or
  // "[::1]:8080". No name lookup ever happens: anything else (a host name, a
  // missing or out-of-range port) fails with a plain error.
  static Result<SocketAddress> resolve(std::string_view text);

  Family family() const { return family_; }
  std::uint16_t port() const;
  // "127.0.0.1:8080" / "[::1]:8080".
  std::string to_string() const;

  // The system's form, for the platform files.
  const void* native() const { return storage_.data(); }
  std::size_t native_size() const { return size_; }
  // Builds an address from the system's form; fails for families other than
  // IPv4 and IPv6.
  static Result<SocketAddress> from_native(const void* address, std::size_t size);

 private:
  SocketAddress() = default;
  alignas(8) std::array<std::byte, 128> storage_{};
  std::size_t size_ = 0;
  Family family_ = Family::kIpv4;
};

// The platform's socket handle; -1 when there is none.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// Sole owner of a socket handle: closes it when destroyed or reset.
class OwnedSocket {
 public:
  OwnedSocket() = default;
  explicit OwnedSocket(NativeSocket socket) : socket_(socket) {}
  OwnedSocket(OwnedSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = kNoSocket; }
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
      reset();
      socket_ = other.socket_;
      other.socket_ = kNoSocket;
    }
    return *this;
  }
  ~OwnedSocket() { reset(); }

  NativeSocket get() const { return socket_; }
  // Closes the socket, if any. Idempotent.
  void reset();

 private:
  NativeSocket socket_ = kNoSocket;
};

// A TCP socket listening on a local address.
class TcpListener {
 public:
  // Binds a stream socket to the literal address `address_text` (see
  // SocketAddress::resolve) and listens with `backlog`. Port 0 lets the
  // system pick a free port. Fails with the system's error.
  static Result<TcpListener> bind(std::string_view address_text, int backlog);


  // The address the socket is bound to, with the port the system assigned.
  // Fails with the system's error, or when it is not IPv4 or IPv6.
  Result<SocketAddress> local_address() const;

  // Closes the socket at once; the port is free again. Idempotent.
  void close();

 private:
  explicit TcpListener(OwnedSocket socket) : socket_(std::move(socket)) {}
  OwnedSocket socket_;
};

// A connected TCP stream.
class TcpStream {
 public:
  // Connects to `address`, blocking until the system accepts or refuses the
  // connection (no time-out of its own). Fails with the system's error.
  static Result<TcpStream> connect(const SocketAddress& address);


  // Makes a later read that waits longer than `timeout` fail with a time-out
  // error. `timeout` must be positive.
  Result<void> set_read_timeout(std::chrono::milliseconds timeout);

  // Sends every byte of `bytes`: short writes are continued and interrupted
  // writes retried. A peer that has gone away is an error, never a signal.
  Result<void> write_all(std::string_view bytes);

  // One receive of up to `buffer.size()` bytes. Gives the number of bytes
  // read, 0 when the peer has closed the connection; fails with the system's
  // error, a time-out and an interruption by a signal (EINTR) included: the
  // receive is never made again.
  Result<std::size_t> read_once(std::span<char> buffer);

  // Closes the connection. Idempotent.
  void close();

 private:
  explicit TcpStream(OwnedSocket socket) : socket_(std::move(socket)) {}
  OwnedSocket socket_;
};

}  // namespace kemro::platform
