#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::platform {

// What the desktop entry of an installed application says.
struct DesktopEntryFields {
  std::string name;               // Name: what menus show
  std::filesystem::path program;  // TryExec, and Exec's only argument
  std::string icon;               // Icon: a theme icon name; empty for none
  std::string categories;         // Categories, each followed by ";"
  // StartupWMClass: the class (or instance name) of the program's windows, by which a dock
  // matches them to the entry; empty for none.
  std::string windowClass;
};

// Whether text can be a value of a desktop entry: valid UTF-8 without control characters.
bool isDesktopEntryText(std::string_view text);

// The Exec value that starts program without arguments: the path in double quotes with '"',
// '`', '$' and '\' escaped by a backslash and '%' doubled, as the format asks of an argument.
std::string desktopExecValue(const std::filesystem::path& program);

// Writes the entry with GLib's key file, which escapes each value, to a temporary file beside
// file and renames it over file. Throws std::invalid_argument for a name, icon, window class or
// program that is no desktop entry text, std::system_error when it cannot be saved.
void writeDesktopEntry(const std::filesystem::path& file, const DesktopEntryFields& fields);

}  // namespace kiv::platform
