/*
 * Holds a GIO desktop entry in a shared pointer, so copies share one GDesktopAppInfo. load accepts
 * only absolute paths that GIO can load, executable splits the Exec line as a launcher does, and
 * launch spawns through GIO with /dev/null as the standard streams and a detaching child setup.
 */
#include "platform/desktop/desktop_application.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/files/file_descriptor.h"

namespace kiv::platform {

namespace {

struct ObjectDeleter {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

// Runs in the child between fork and exec: async-signal-safe calls only.
void detachChild(gpointer) {
  ::setsid();
  // _exit(127) ends a child that cannot move to the root, without running exit handlers copied
  // from the parent.
  if (::chdir("/") != 0) ::_exit(127);
}

}  // namespace

std::optional<DesktopApplication> DesktopApplication::load(const std::filesystem::path& entry) {
  if (!entry.is_absolute()) return std::nullopt;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return std::nullopt;
  return DesktopApplication(std::shared_ptr<GDesktopAppInfo>(info, ObjectDeleter()));
}

std::filesystem::path DesktopApplication::executable() const {
  // GIO's own executable is Exec up to the first space, quotes and all; a launcher takes the
  // first argument after "%%" became "%" and the shell's quoting rules split the line.
  std::unique_ptr<gchar, decltype(&g_free)> exec(
      g_desktop_app_info_get_string(info_.get(), G_KEY_FILE_DESKTOP_KEY_EXEC), g_free);
  if (!exec) return {};
  std::string line = exec.get();
  // After each erase at steps past the kept '%', so "%%%%" becomes "%%", not "%".
  for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
  gchar** argv = nullptr;
  // Success means at least one word, so argv[0] exists; unbalanced quotes or an empty line give an
  // empty path.
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) return {};
  std::filesystem::path program = argv[0];
  g_strfreev(argv);
  return program;
}

void DesktopApplication::launch() const {
  GdkDisplay* display = gdk_display_get_default();
  std::unique_ptr<GAppLaunchContext, ObjectDeleter> context(
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
              : g_app_launch_context_new());
  FileDescriptor nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!nothing.valid()) throw std::runtime_error("/dev/null couldn’t be opened");
  GError* error = nullptr;
  if (g_desktop_app_info_launch_uris_as_manager_with_fds(
          info_.get(), nullptr, context.get(), G_SPAWN_DEFAULT, detachChild, nullptr, nullptr,
          nullptr, nothing.get(), nothing.get(), nothing.get(), &error))
    return;
  // The message is copied into the exception before the error is freed.
  std::runtime_error failure(error ? error->message : "The application couldn’t be started");
  if (error) g_error_free(error);
  throw failure;
}

}  // namespace kiv::platform
