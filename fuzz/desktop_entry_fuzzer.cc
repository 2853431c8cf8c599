// The desktop entry writer: whatever the bundle names (its program's path, its name, icon and
// window class), the entry either is refused or, read back by GLib as a desktop reads it, holds
// exactly those values, no other key or group, and an Exec that starts exactly that program.
// Input: five lines, the name, the program, the icon, the categories and the window class.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/desktop/desktop_entry_file.h"

namespace {

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

std::string valueOf(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
  std::string text = value ? value : "<none>";
  g_free(value);
  return text;
}

// Exec's arguments as a launcher takes them: "%%" is "%", then the shell's quoting rules.
std::vector<std::string> execArguments(std::string line) {
  for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
  gchar** argv = nullptr;
  std::vector<std::string> arguments;
  if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** argument = argv; *argument; ++argument) arguments.push_back(*argument);
    g_strfreev(argv);
  }
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kiv::platform::DesktopEntryFields fields;
  fields.name = std::string(kiv::fuzz::takeLine(input));
  fields.program = std::string(kiv::fuzz::takeLine(input));
  fields.icon = std::string(kiv::fuzz::takeLine(input));
  fields.categories = std::string(kiv::fuzz::takeLine(input));
  fields.windowClass = std::string(kiv::fuzz::takeLine(input));
  static const std::filesystem::path file = kiv::fuzz::scratchFolder() / "ze.rerazirer.desktop";
  try {
    kiv::platform::writeDesktopEntry(file, fields);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  KeyFile entry(g_key_file_new(), g_key_file_free);
  KIV_FUZZ_CHECK(g_key_file_load_from_file(entry.get(), file.c_str(), G_KEY_FILE_NONE, nullptr));
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(entry.get(), &groups));
  KIV_FUZZ_CHECK(groups == 1);
  gsize keys = 0;
  gchar** names = g_key_file_get_keys(entry.get(), G_KEY_FILE_DESKTOP_GROUP, &keys, nullptr);
  std::set<std::string> found;
  for (gsize i = 0; i < keys; ++i) found.insert(names[i]);
  g_strfreev(names);
  std::set<std::string> expected = {"Type", "Version",  "Name",         "TryExec",
                                    "Exec", "Terminal", "StartupNotify"};
  if (!fields.icon.empty()) expected.insert("Icon");
  if (!fields.categories.empty()) expected.insert("Categories");
  if (!fields.windowClass.empty()) expected.insert("StartupWMClass");
  KIV_FUZZ_CHECK(found == expected);
  KIV_FUZZ_CHECK(valueOf(entry.get(), "Name") == fields.name);
  KIV_FUZZ_CHECK(valueOf(entry.get(), "TryExec") == fields.program.string());
  if (!fields.icon.empty()) KIV_FUZZ_CHECK(valueOf(entry.get(), "Icon") == fields.icon);
  if (!fields.windowClass.empty())
    KIV_FUZZ_CHECK(valueOf(entry.get(), "StartupWMClass") == fields.windowClass);
  KIV_FUZZ_CHECK(execArguments(valueOf(entry.get(), "Exec")) ==
                 std::vector<std::string>{fields.program.string()});
  return 0;
}
