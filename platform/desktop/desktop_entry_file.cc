/*
 * Builds and validates desktop entries: values are checked to be single-line UTF-8, the program
 * path is quoted for Exec, and writeDesktopEntry fills a GLib key file's Desktop Entry group,
 * serialises it and hands the text to writeFileAtomically.
 */
#include "platform/desktop/desktop_entry_file.h"

#include <glib.h>

#include <memory>
#include <stdexcept>

#include "platform/files/files.h"

namespace kiv::platform {

namespace {

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

}  // namespace

bool isDesktopEntryText(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  // Tab, newline and carriage return fall below 0x20, so no value can break the one-line key
  // format.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string desktopExecValue(const std::filesystem::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    // For /opt/a$b%c the result is "/opt/a\$b%%c", quotes included.
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    else if (c == '%')
      quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

void writeDesktopEntry(const std::filesystem::path& file, const DesktopEntryFields& fields) {
  const std::string program = fields.program.string();
  // Everything is checked before anything is written; only the name must be non-empty, and the
  // program must be absolute.
  if (fields.name.empty() || !isDesktopEntryText(fields.name) || !isDesktopEntryText(fields.icon) ||
      !isDesktopEntryText(fields.categories) || !isDesktopEntryText(fields.windowClass) ||
      !fields.program.is_absolute() || !isDesktopEntryText(program))
    throw std::invalid_argument("no desktop entry text");
  std::unique_ptr<GKeyFile, KeyFileDeleter> entry(g_key_file_new());
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  // Version names the version of the desktop entry format the file follows, not the program's.
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.4");
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, fields.name.c_str());
  // TryExec takes the bare path, Exec the quoted and escaped form.
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, program.c_str());
  g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        desktopExecValue(fields.program).c_str());
  // Empty optional fields leave their keys out.
  if (!fields.icon.empty())
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, fields.icon.c_str());
  g_key_file_set_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, TRUE);
  if (!fields.categories.empty())
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_CATEGORIES,
                          fields.categories.c_str());
  if (!fields.windowClass.empty())
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS,
                          fields.windowClass.c_str());
  gsize length = 0;
  // length excludes the terminating null, so the string holds exactly the file's text.
  std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(entry.get(), &length, nullptr),
                                                 g_free);
  writeFileAtomically(file, std::string(text.get(), length));
}

}  // namespace kiv::platform
