#include "tests/support/proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temporary_directory.h"

namespace kiv::testing {

namespace {

namespace fs = std::filesystem;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

uint16_t unusedLoopbackPort() {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  ::close(socket);
  return ntohs(address.sin_port);
}

namespace {

bool accepts(uint16_t port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

}  // namespace

ProxyServer::ProxyServer(const fs::path& folder, ProxyOptions options)
    : log_(folder / "proxy.log"), port_(unusedLoopbackPort()) {
  std::string configuration = "Listen 127.0.0.1\nPort " + std::to_string(port_) +
                              "\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                              "DisableViaHeader Yes\nLogLevel Connect\nLogFile \"" +
                              log_.string() + "\"\n";
  if (!options.userName.empty())
    configuration += "BasicAuth " + options.userName + " " + options.password + "\n";
  if (options.refuseTunnels) configuration += "ConnectPort 443\n";
  const fs::path file = folder / "proxy.conf";
  writeText(file, configuration);
  process_ = std::make_unique<ChildProcess>(KIV_TINYPROXY,
                                            std::vector<std::string>{"-d", "-c", file.string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!accepts(port_)) {
    if (process_->hasExited() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the proxy did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ProxyServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ProxyServer::tunnelRequests() const {
  std::vector<std::string> targets;
  std::ifstream in(log_);
  const std::string marker = "): CONNECT ";
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string target = line.substr(at + marker.size());
    targets.push_back(target.substr(0, target.find(' ')));
  }
  return targets;
}

}  // namespace kiv::testing
