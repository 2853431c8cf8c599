#include "tools/disk_image/mount_table.h"

#include <fstream>
#include <sstream>

#include "tools/common/tool_error.h"

namespace kiv::tools {

namespace {

// The table writes space, tab, newline and backslash as a backslash and three octal digits.
std::string unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        field.find_first_not_of("01234567", i + 1) >= i + 4) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

}  // namespace

std::optional<MountEntry> mountAt(const std::filesystem::path& point) {
  std::ifstream table("/proc/self/mountinfo");
  if (!table) throw ToolError("cannot read the mount table");
  std::optional<MountEntry> found;
  // Fields: id, parent id, major:minor, root, mount point, options, optional fields, "-",
  // file system type, source, super options. Later lines are mounted on top of earlier ones.
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    MountEntry entry;
    std::string parent, root, at, options, field;
    if (!(fields >> entry.id >> parent >> entry.device >> root >> at >> options)) continue;
    while (fields >> field && field != "-") {
    }
    if (!(fields >> entry.type)) continue;
    entry.point = unescaped(at);
    if (entry.point == point) found = entry;
  }
  return found;
}

}  // namespace kiv::tools
