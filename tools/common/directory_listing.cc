/*
 * Lists the names in a directory through opendir and readdir, leaving out "." and "..". The names
 * are sorted by byte value, so callers get the same order whatever order the file system returns
 * them in.
 */
#include "tools/common/directory_listing.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "tools/common/tool_error.h"

namespace kiv::tools {

std::vector<std::string> namesIn(const std::filesystem::path& directory) {
  // The unique_ptr with closedir as its deleter closes the stream on every exit, including the
  // throw from a failing readdir loop's caller.
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  if (!stream) throw systemError("open", directory);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kiv::tools
