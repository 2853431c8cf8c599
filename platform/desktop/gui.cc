#include "platform/desktop/gui.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/guarded_call.h"

namespace kiv::platform {

namespace {

GMainLoop* mainLoop() {
  static GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  return loop;
}

std::optional<ApplicationIdentity>& identity() {
  static std::optional<ApplicationIdentity> value;
  return value;
}

// This process's registration as the one the desktop activates; none until registered.
GtkApplication*& primaryInstance() {
  static GtkApplication* application = nullptr;
  return application;
}

bool hasValidId() {
  return identity() && !identity()->id.empty() && g_application_id_is_valid(identity()->id.c_str());
}

// The icon image, decoded once; null when there is none or it cannot be read.
GdkTexture* iconTexture() {
  static GdkTexture* texture = [] {
    if (!identity() || identity()->icon.empty()) return static_cast<GdkTexture*>(nullptr);
    return gdk_texture_new_from_filename(identity()->icon.c_str(), nullptr);
  }();
  return texture;
}

// A shown window carries the icon (X11's _NET_WM_ICON; GTK's own lookup by icon name finds
// nothing for a program without an entry in the icon theme). Wayland has no window icons: there
// the compositor shows the icon of the desktop entry that the app_id names.
void giveIcon(GdkSurface* surface) {
  GdkTexture* texture = iconTexture();
  if (!texture) return;
  GList icons = {texture, nullptr, nullptr};
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
}

// Under Wayland the compositor knows a window's program by its app_id alone: it finds the
// desktop entry, the icon and the dock's group by it. GTK 4.8 sends the registered application's
// id for a window joined to it, and the program name for any other, such as an alert; this
// gives every window the id. GTK creates the toplevel, with that first app_id, as the window
// maps; this follows at once, before the compositor has configured it or seen its first frame.
void giveApplicationId([[maybe_unused]] GdkSurface* surface) {
#ifdef GDK_WINDOWING_WAYLAND
  if (hasValidId() && GDK_IS_WAYLAND_TOPLEVEL(surface))
    gdk_wayland_toplevel_set_application_id(GDK_TOPLEVEL(surface), identity()->id.c_str());
#endif
}

// Each time a window is shown (its toplevel is new then under Wayland).
void windowMapped(GtkWidget* widget, gpointer) noexcept {
  guardedCall([&] {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface) return;
    giveApplicationId(surface);
    giveIcon(surface);
  });
}

// Every window of the program is watched from its realization on.
gboolean windowRealized(GSignalInvocationHint*, guint, const GValue* values, gpointer) noexcept {
  return guardedCall([&] {
    GObject* window = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(window) &&
        !g_signal_handler_find(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                               reinterpret_cast<gpointer>(windowMapped), nullptr))
      g_signal_connect(window, "map", G_CALLBACK(windowMapped), nullptr);
    return TRUE;
  });
}

void watchWindows() {
  // The signal exists once the widget class does; the class stays for the process.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, windowRealized,
                             nullptr, nullptr);
}

// Whether the user chose GTK's renderer (GSK_RENDERER); otherwise the installer does.
bool rendererChosenByUser() {
  const char* chosen = g_getenv("GSK_RENDERER");
  return chosen && *chosen;
}

// Cairo draws this small, mostly still window with the least memory and the fastest first frame
// (docs/performance.md has the figures). A display's "gsk-renderer" is what GTK's own renderer
// choice asks first; it leaves the environment, and so every started program, alone.
void chooseRenderer(GdkDisplay* display) {
  if (rendererChosenByUser()) return;
  g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char*>("cairo"));
}

// GTK's initialisation, without OpenGL when Cairo will draw: on X11 GTK otherwise loads and
// initialises the GL driver while it opens the display, a third of the first frame's time and
// the largest part of the memory (docs/performance.md). GTK 4.8 takes this only from GDK_DEBUG,
// read once here; the variable is restored at once, before any thread of ours runs, so that
// no started program inherits it.
bool initialiseToolkit() {
  if (rendererChosenByUser()) return gtk_init_check();
  const char* given = g_getenv("GDK_DEBUG");
  const std::string previous = given ? given : "";
  const std::string withoutGl = previous.empty() ? "gl-disable" : previous + ",gl-disable";
  g_setenv("GDK_DEBUG", withoutGl.c_str(), TRUE);
  const bool initialised = gtk_init_check();
  if (given)
    g_setenv("GDK_DEBUG", previous.c_str(), TRUE);
  else
    g_unsetenv("GDK_DEBUG");
  return initialised;
}

// A Wayland desktop hands a program it starts its activation token in XDG_ACTIVATION_TOKEN;
// GTK 4.8 reads only X11's DESKTOP_STARTUP_ID. The display takes the token as its startup id,
// which a second launch hands on to the running installer with its request to come forward, so
// that the compositor may raise that window. The token is good once: like GTK with its own
// variable, it leaves the environment, and the programs the installer starts get their own.
void takeActivationToken([[maybe_unused]] GdkDisplay* display) {
  const char* given = g_getenv("XDG_ACTIVATION_TOKEN");
  if (given == nullptr) return;
  const std::string token = given;
  g_unsetenv("XDG_ACTIVATION_TOKEN");
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display) && !token.empty() &&
      g_utf8_validate(token.c_str(), -1, nullptr) &&
      gdk_display_get_startup_notification_id(display) == nullptr)
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
}

}  // namespace

void setApplicationIdentity(ApplicationIdentity given) {
  if (identity()) return;
  identity() = std::move(given);
  if (!identity()->name.empty()) g_set_application_name(identity()->name.c_str());
  // GTK 4.8 gives screen readers the program name as the application's name (and X11 the
  // window's instance name); the application id reaches the desktop through the registration.
  g_set_prgname(identity()->name.empty() ? program_invocation_short_name
                                         : identity()->name.c_str());
}

const ApplicationIdentity& applicationIdentity() {
  static const ApplicationIdentity none;
  return identity() ? *identity() : none;
}

bool openDisplay() {
  static const bool opened = [] {
    // Without a display server there is nothing to try, and GTK would only print warnings.
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return false;
    if (!initialiseToolkit()) return false;
    GdkDisplay* display = gdk_display_get_default();
    takeActivationToken(display);
#ifdef GDK_WINDOWING_X11
    // The window class (WM_CLASS) is what X11 desktops show as the program's name.
    if (GDK_IS_X11_DISPLAY(display) && identity() && !identity()->name.empty())
      gdk_x11_display_set_program_class(display, identity()->name.c_str());
#endif
    chooseRenderer(display);
    watchWindows();
    return true;
  }();
  return opened;
}

bool registerPrimaryInstance(void (*activated)()) {
  if (primaryInstance() || !hasValidId() || !openDisplay()) return false;
  GtkApplication* application =
      gtk_application_new(identity()->id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!g_application_register(G_APPLICATION(application), nullptr, nullptr) ||
      g_application_get_is_remote(G_APPLICATION(application)) ||
      !g_application_get_dbus_connection(G_APPLICATION(application))) {
    g_object_unref(application);
    return false;
  }
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) noexcept {
                     guardedCall([&] { reinterpret_cast<void (*)()>(data)(); });
                   }),
                   reinterpret_cast<gpointer>(activated));
  // Held for the rest of the process: the desktop keeps activating this instance.
  primaryInstance() = application;
  return true;
}

void joinApplication(GtkWindow* window) {
  if (primaryInstance() && !gtk_window_get_application(window))
    gtk_window_set_application(window, primaryInstance());
}

bool activateRunningInstance() {
  if (!hasValidId()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", identity()->id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  gboolean running = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
  }
  bool activated = false;
  if (running) {
    // With a display the request carries a startup notification, which lets the desktop raise
    // the other window rather than only mark it as wanting attention. A launcher never becomes
    // the primary instance itself.
    openDisplay();
    GtkApplication* application =
        gtk_application_new(identity()->id.c_str(), G_APPLICATION_IS_LAUNCHER);
    if (g_application_register(G_APPLICATION(application), nullptr, nullptr)) {
      g_application_activate(G_APPLICATION(application));
      activated = g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(application);
  }
  g_object_unref(bus);
  return activated;
}

void runMainLoop() {
  g_main_loop_run(mainLoop());
}

void quitMainLoop() {
  g_main_loop_quit(mainLoop());
}

void onQuitRequest(void (*handler)()) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) noexcept -> gboolean {
          guardedCall([&] { reinterpret_cast<void (*)()>(data)(); });
          return G_SOURCE_CONTINUE;
        },
        reinterpret_cast<gpointer>(handler));
  }
}

}  // namespace kiv::platform
