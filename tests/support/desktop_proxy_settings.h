#pragma once
// The desktop's proxy settings for a test process: GNOME's keys in GSettings' memory backend, so
// that GIO's proxy resolver reads them and nothing of the real desktop is read or written.
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::testing {

// Selects GNOME's proxy settings in the memory backend for this process; call it before GIO is
// first used (from a static initializer of the test file). True.
bool useMemoryProxySettings();

class DesktopProxySettings {
 public:
  // Starts with no proxy; the settings end with no proxy again.
  DesktopProxySettings();
  ~DesktopProxySettings();
  DesktopProxySettings(const DesktopProxySettings&) = delete;
  DesktopProxySettings& operator=(const DesktopProxySettings&) = delete;

  // Every https request goes through the HTTP proxy at host:port, except to ignoredHosts.
  void useHttpsProxy(const std::string& host, uint16_t port,
                     const std::vector<std::string>& ignoredHosts = {});
  // No proxy.
  void useNone();
};

}  // namespace kiv::testing
