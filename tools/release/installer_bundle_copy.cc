/*
 * Builds the new bundle under a hidden random name in destination's own parent folder, then
 * renames it into place. Any exception removes the partial copy and is rethrown.
 */
#include "tools/release/installer_bundle_copy.h"

#include <stdexcept>

#include "platform/files/files.h"
#include "platform/text/uuid.h"

namespace kiv::release {

namespace fs = std::filesystem;

void copyInstallerBundle(const fs::path& source, const fs::path& destination,
                         const std::string& document) {
  if (!fs::is_directory(source / "Contents" / "MacOS") ||
      !fs::is_directory(source / "Contents" / "Resources"))
    throw std::runtime_error(source.string() +
                             " is not an installer bundle (no Contents/MacOS "
                             "and Contents/Resources)");
  // symlink_status makes a dangling symbolic link count as existing too.
  if (fs::exists(fs::symlink_status(destination)))
    throw std::runtime_error(destination.string() + " exists already");
  const fs::path parent = fs::absolute(destination).parent_path();
  if (!fs::is_directory(parent)) throw std::runtime_error(parent.string() + " is not a folder");

  const fs::path temporary = parent / (".kiv-release-" + platform::randomUuid());
  try {
    // copy_symlinks copies links as links instead of the files they point to.
    fs::copy(source, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    platform::writeFileAtomically(temporary / "Contents" / "Resources" / "configuration.json",
                                  document, 0644);
    // Checked again just before the rename, since the copy can take long and destination may
    // appear meanwhile.
    if (fs::exists(fs::symlink_status(destination)))
      throw std::runtime_error(destination.string() + " exists already");
    fs::rename(temporary, destination);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    throw;
  }
}

}  // namespace kiv::release
