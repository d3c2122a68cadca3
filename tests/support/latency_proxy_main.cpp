// latency_proxy HOST PORT DELAY_MS: forwards connections from an ephemeral
// port of 127.0.0.1 to HOST:PORT, each piece of data held back DELAY_MS in
// each direction. Prints the port it listens on, then runs until its standard
// input ends; then prints the round trips it forwarded.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/support/latency_proxy.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: latency_proxy HOST PORT DELAY_MS\n");
    return 2;
  }
  tavtest::LatencyProxy proxy(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  if (!proxy.ok()) {
    std::fprintf(stderr, "latency_proxy: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", proxy.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::printf("round trips: %lld\n", proxy.round_trips());
  return 0;
}
