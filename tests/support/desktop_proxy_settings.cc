/*
 * Points GIO at GNOME's proxy keys held in GSettings' memory backend and lets a test switch them
 * between no proxy and a manual HTTPS proxy. Each method opens the schema it needs, writes it and
 * releases it; the object refuses to start unless the memory backend was chosen through the
 * environment.
 */
#include "tests/support/desktop_proxy_settings.h"

#include <gio/gio.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace kiv::testing {

namespace {

void checkMemoryBackend() {
  const char* backend = std::getenv("GSETTINGS_BACKEND");
  // Checked so that a test that never called useMemoryProxySettings fails instead of writing
  // stored desktop settings.
  if (!backend || std::string_view(backend) != "memory")
    throw std::logic_error("the proxy settings of a test must live in the memory backend");
}

void setStrings(GSettings* settings, const char* key, const std::vector<std::string>& values) {
  std::vector<const char*> texts;
  for (const auto& value : values) texts.push_back(value.c_str());
  texts.push_back(nullptr);
  // g_settings_set_strv takes a null-terminated array; the pointers stay valid because values
  // outlives the call.
  g_settings_set_strv(settings, key, texts.data());
}

}  // namespace

bool useMemoryProxySettings() {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  // Returning a value lets the call initialise a static variable.
  return true;
}

DesktopProxySettings::DesktopProxySettings() {
  checkMemoryBackend();
  useNone();
}

DesktopProxySettings::~DesktopProxySettings() {
  // Resetting on destruction keeps a proxy from carrying over into the next test in the same
  // process.
  useNone();
}

void DesktopProxySettings::useHttpsProxy(const std::string& host, uint16_t port,
                                         const std::vector<std::string>& ignoredHosts) {
  GSettings* https = g_settings_new("org.gnome.system.proxy.https");
  g_settings_set_string(https, "host", host.c_str());
  g_settings_set_int(https, "port", port);
  g_object_unref(https);
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  setStrings(proxy, "ignore-hosts", ignoredHosts);
  // Mode is switched last, after the host, port and ignored hosts it relies on are written.
  g_settings_set_string(proxy, "mode", "manual");
  g_object_unref(proxy);
}

void DesktopProxySettings::useNone() {
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(proxy, "mode", "none");
  g_object_unref(proxy);
}

}  // namespace kiv::testing
