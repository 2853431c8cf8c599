/*
 * Runs squid as a child process for tests: the constructor picks a free loopback port, makes a
 * private temporary folder, writes a squid.conf there (plain or TLS listener, optional basic
 * authentication, optional CONNECT restriction), hands the folder to the proxy user when running
 * as root, starts squid and polls the port until it accepts. The access log uses a format of
 * method, URL and status, which tunnelRequests() parses for CONNECT lines. The destructor stops
 * squid, removes the shared memory files named after its service name and deletes the folder.
 */
#include "tests/support/proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/program_result.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_certificates.h"

namespace kiv::testing {

namespace {

namespace fs = std::filesystem;

sockaddr_in loopback(uint16_t port, const std::string& host = "127.0.0.1") {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return address;
}

// A probe: true only when a TCP connect to host:port succeeds; the socket is closed at once either
// way.
bool accepts(const std::string& host, uint16_t port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port, host);
  bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

// squid refuses to run as root and becomes its own user: when the tests run as root, the
// proxy's folder is that user's.
void handToProxyUser(const fs::path& folder) {
  // Only root needs the change of owner; other users keep the folder as their own.
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam("proxy");
  if (!user) throw std::runtime_error("no user \"proxy\" for squid");
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (::chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("chown failed");
  if (::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0)
    throw std::runtime_error("chown failed");
}

// An htpasswd line squid's basic_ncsa_auth reads.
std::string passwordLine(const std::string& user, const std::string& password) {
  // openssl passwd -apr1 prints the hash followed by a newline, which then ends the line in the
  // passwords file.
  auto hashed = runProgram({"/usr/bin/openssl", "passwd", "-apr1", password}, {});
  if (hashed.exitStatus != 0) throw std::runtime_error("openssl passwd failed");
  return user + ":" + hashed.standardOutput;
}

std::vector<std::string> connectTargets(const fs::path& log) {
  std::vector<std::string> targets;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("CONNECT ")) targets.push_back(line.substr(8, line.find(' ', 8) - 8));
  return targets;
}

}  // namespace

// Binding port 0 lets the kernel choose a free port, read back with getsockname; closing releases
// it again, so another socket could take it before the caller binds.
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

ProxyServer::ProxyServer(ProxyOptions options)
    : options_(std::move(options)), port_(unusedLoopbackPort()) {
  std::string pattern = (fs::temp_directory_path() / "kiv-proxy-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the created folder.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  const std::string listen = options_.address + ":" + std::to_string(port_);
  std::string configuration;
  if (options_.tls) {
    options_.tls->writeServerCertificate(folder_ / "proxy.pem", folder_ / "proxy.key");
    // The key is left readable and writable by its owner alone.
    fs::permissions(folder_ / "proxy.key", fs::perms::owner_read | fs::perms::owner_write);
    configuration += "https_port " + listen + " tls-cert=" + (folder_ / "proxy.pem").string() +
                     " tls-key=" + (folder_ / "proxy.key").string() + "\n";
  } else {
    configuration += "http_port " + listen + "\n";
  }
  configuration +=
      "pid_filename none\n"
      "cache_log " +
      (folder_ / "cache.log").string() +
      "\n"
      "logformat tunnels %rm %ru %>Hs\n"
      "access_log stdio:" +
      (folder_ / "access.log").string() +
      " logformat=tunnels\n"
      "cache deny all\ncache_mem 1 MB\nshutdown_lifetime 0 seconds\n"
      "visible_hostname kiv-test-proxy\nvia off\nforwarded_for delete\n"
      "dns_nameservers 127.0.0.1\n"
      "coredump_dir " +
      folder_.string() +
      "\n"
      "acl CONNECT method CONNECT\nacl tlsPort port 443\n";
  // With a user name, every request without valid credentials is denied before any allow rule is
  // reached.
  if (!options_.userName.empty()) {
    writeText(folder_ / "passwords", passwordLine(options_.userName, options_.password));
    configuration += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                     (folder_ / "passwords").string() +
                     "\nauth_param basic realm kiv\nacl known proxy_auth REQUIRED\n"
                     "http_access deny !known\n";
  }
  // squid applies http_access rules in order, so these denials come before the final allow for
  // localhost.
  if (options_.refuseTunnels) configuration += "http_access deny CONNECT !tlsPort\n";
  configuration += "http_access allow localhost\nhttp_access deny all\n";
  writeText(folder_ / "squid.conf", configuration);
  handToProxyUser(folder_);
  // A service name of its own: squids running side by side keep apart their shared memory.
  process_ = std::make_unique<ChildProcess>(
      KIV_SQUID,
      std::vector<std::string>{"-N", "-n", serviceName(), "-f", (folder_ / "squid.conf").string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10 ms for up to 30 seconds; if squid exits or the deadline passes, the child is
  // stopped, the folder removed, and the error carries the whole of cache.log.
  while (!accepts(options_.address, port_)) {
    if (process_->hasExited() || std::chrono::steady_clock::now() > deadline) {
      std::string log;
      std::getline(std::ifstream(folder_ / "cache.log"), log, '\0');
      process_.reset();
      fs::remove_all(folder_);
      throw std::runtime_error("the proxy did not start:\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ProxyServer::~ProxyServer() {
  // Killed at once (asked to stop, squid takes two seconds), its shared memory removed for it.
  process_.reset();
  std::error_code ignored;
  // Every file in /dev/shm whose name starts with the service name and a dash is removed; errors
  // are ignored so the destructor does not throw.
  for (const auto& entry : fs::directory_iterator("/dev/shm", ignored))
    if (entry.path().filename().string().starts_with(serviceName() + "-"))
      fs::remove(entry.path(), ignored);
  fs::remove_all(folder_, ignored);
}

std::string ProxyServer::serviceName() const {
  // squid takes letters and digits alone: "kivproxy" and the folder's random part.
  return "kivproxy" + folder_.filename().string().substr(std::string("kiv-proxy-").size());
}

std::string ProxyServer::url() const {
  return std::string(options_.tls ? "https://" : "http://") + options_.address + ":" +
         std::to_string(port_);
}

std::vector<std::string> ProxyServer::tunnelRequests() const {
  auto targets = connectTargets(folder_ / "access.log");
  // Rereads the log every 100 ms until two reads agree or 20 rounds (about two seconds) pass, and
  // returns the last read.
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto again = connectTargets(folder_ / "access.log");
    if (again == targets) break;
    targets = std::move(again);
  }
  return targets;
}

}  // namespace kiv::testing
