// The stand-in NetworkManager as a program of its own, for tests outside C++ (the page's):
//   kivo-stand-in-network-manager BUS-ADDRESS metered|unmetered
// serves on the bus, prints "ready" once it does, then reads lines "metered" or "unmetered" from standard
// input and switches; it ends at the end of its input.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/stand_in_network_manager.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivo-stand-in-network-manager BUS-ADDRESS metered|unmetered\n");
    return 2;
  }
  kivo::testing::StandInNetworkManager manager(argv[1], std::string(argv[2]) == "metered");
  if (!manager.serving()) {
    std::fprintf(stderr, "kivo-stand-in-network-manager: cannot connect to %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "metered" || line == "unmetered") manager.set_metered(line == "metered");
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
