// Serves one file over HTTPS with range requests until standard input closes, for the
// benchmarks: prints the port, writes the CA to FOLDER/test-ca.pem.
//   https_file_server FOLDER FILE
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/https_test_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: https_file_server FOLDER FILE\n");
    return 2;
  }
  kiv::testing::HttpsTestServer server(argv[1]);
  const std::filesystem::path file = argv[2];
  server.respond([&](const kiv::testing::RecordedRequest& request) {
    return kiv::testing::HttpsTestServer::servingFileRanges(file, request);
  });
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
