/*
 * Forwards TCP connections to a target server with an added delay and counts how often a client
 * speaks again after the server. The constructor opens the listener and starts one accepting
 * thread, which gives each connected pair of sockets a thread of its own. Those threads share the
 * stop flag and the turn counter, both atomic. The destructor raises the flag, waits for the
 * threads and then closes the descriptors.
 */
#include "tests/support/latency_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tavtest {

struct LatencyProxy::Impl {
  std::string host;
  int target_port = 0;
  int delay_ms = 0;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<long long> turns{0};
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> pipes;
  std::vector<int> sockets;

  int connect_target() const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(target_port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // A failed connect puts fd back to -1, so the loop goes on to the next resolved address; the
    // first that connects ends it.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    freeaddrinfo(found);
    return fd;
  }

  // Moves data between the two ends until either closes; each piece waits
  // delay_ms before it goes on.
  void serve(int client, int server) {
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Pieces the client sends in a row count as one turn: client, client, server, client adds 1,
    // 0, 0, 1, so turns grows by 2.
    bool server_spoke = true;  // the first word of the client opens its first round trip
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // The 200 ms limit lets an idle connection notice stopping.
      if (::poll(fds, 2, 200) < 0) break;
      if (stopping) break;
      bool closed = false;
      for (int side = 0; side < 2 && !closed; ++side) {
        if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        if (side == 0 && server_spoke) ++turns;
        server_spoke = side == 1;
        // Both directions share this thread and its sleep: with a delay of 10, a one-piece request
        // and its one-piece answer take at least 20 ms.
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const int to = side == 0 ? server : client;
        // send may take just part of the piece, so it repeats from the first unsent byte.
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t m = ::send(to, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
          if (m <= 0) {
            closed = true;
            break;
          }
          sent += m;
        }
      }
      if (closed) break;
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      const int server = connect_target();
      if (server < 0) {
        ::close(client);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu);
      // The descriptors are recorded here for the destructor to close, as serve only shuts them
      // down.
      sockets.push_back(client);
      sockets.push_back(server);
      pipes.emplace_back([this, client, server] { serve(client, server); });
    }
  }
};

LatencyProxy::LatencyProxy(const std::string& host, int port, int delay_ms) : impl_(std::make_unique<Impl>()) {
  impl_->host = host;
  impl_->target_port = port;
  impl_->delay_ms = delay_ms;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (impl_->listener < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(impl_->listener);
    impl_->listener = -1;
    return;
  }
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// The acceptor is joined first, so no thread can be added to pipes while it is walked; the sockets
// are closed after the joins, as a serve still running would use their numbers.
LatencyProxy::~LatencyProxy() {
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  for (std::thread& t : impl_->pipes) t.join();
  for (int fd : impl_->sockets) ::close(fd);
  if (impl_->listener >= 0) ::close(impl_->listener);
}

bool LatencyProxy::ok() const { return impl_->listener >= 0; }
int LatencyProxy::port() const { return impl_->port; }
long long LatencyProxy::round_trips() const { return impl_->turns; }

}  // namespace tavtest
