// A TCP proxy on 127.0.0.1 that forwards every connection to a server and
// holds each piece of data back for a delay in each direction: a network of
// that latency for the tests and benchmarks of the server backend. It counts
// the turns of each conversation (the client speaking again after the server
// answered): the round trips a client made. POSIX only.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace tavtest {

class LatencyProxy {
 public:
  // Listens on an ephemeral port of 127.0.0.1 for host:port; ok() tells
  // whether it could.
  LatencyProxy(const std::string& host, int port, int delay_ms);
  ~LatencyProxy();
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  bool ok() const;
  int port() const;
  // Round trips of every connection so far.
  long long round_trips() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavtest
