#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kiv::tools {

// One mount of this process's mount table.
struct MountEntry {
  std::string id;      // the mount's identifier in the table
  std::string device;  // major:minor of the mounted file system
  std::string type;    // file system type, "fuse.squashfuse_ll" for instance
  std::filesystem::path point;
  bool operator==(const MountEntry&) const = default;
};

// The topmost mount whose mount point is exactly point (an absolute path without links, "." or
// ".."), or nothing. Throws ToolError when the table cannot be read.
std::optional<MountEntry> mountAt(const std::filesystem::path& point);

}  // namespace kiv::tools
