#pragma once
// A relay on port 443 to the fake web, for hosts named without a port.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_security {

// The page asks for a site's icon by its bare host name, which means port 443.
// When fetch_favicon takes no "host:port", both sides go through this relay
// on 127.0.0.1:443 to the fake (binding it needs the right to; root has it).
class Relay {
 public:
  // False when the port cannot be had.
  bool start(std::uint16_t to) {
    to_ = to;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return false;
    }
    std::thread([this] { accept_loop(); }).detach();
    return true;
  }

 private:
  static void nodelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // Copies one direction; at its end the other side learns it from a half close.
  static void pump(int from, int to) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(to, buf + off, static_cast<std::size_t>(n - off));
        if (w <= 0) return;
        off += w;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(to_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (up >= 0) ::close(up);
        ::close(client);
        continue;
      }
      nodelay(client);
      nodelay(up);
      std::thread([client, up] {
        std::thread back([client, up] { pump(up, client); });
        pump(client, up);
        back.join();
        ::close(client);
        ::close(up);
      }).detach();
    }
  }

  int fd_ = -1;
  std::uint16_t to_ = 0;
};

}  // namespace bench_security
