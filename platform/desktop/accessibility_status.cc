#include "platform/desktop/accessibility_status.h"

#include <gio/gio.h>

namespace kiv::platform {

namespace {

constexpr int kBusTimeoutMilliseconds = 1000;
constexpr const char* kInterfaceSchema = "org.gnome.desktop.a11y.interface";

// The status property, false when the bus or the property cannot be read.
bool statusProperty(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMilliseconds, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool enabled =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

// Whether the session has a bus to ask: GLib would otherwise start one of its own (autolaunch).
bool sessionBusExists() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return exists;
}

}  // namespace

bool highContrastSetting() {
  // Kept for the process (reachable, never freed): the setting is read at every redraw.
  static GSettings* const settings = []() -> GSettings* {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
    if (!schema) return nullptr;
    const bool known = g_settings_schema_has_key(schema, "high-contrast");
    g_settings_schema_unref(schema);
    return known ? g_settings_new(kInterfaceSchema) : nullptr;
  }();
  return settings && g_settings_get_boolean(settings, "high-contrast");
}

bool assistiveTechnologyListening() {
  if (!sessionBusExists()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const bool listening =
      statusProperty(bus, "IsEnabled") || statusProperty(bus, "ScreenReaderEnabled");
  g_object_unref(bus);
  return listening;
}

}  // namespace kiv::platform
