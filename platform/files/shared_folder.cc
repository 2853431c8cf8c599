#include "platform/files/shared_folder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace kiv::platform {

namespace {

bool isOtherUser(uid_t user) {
  return user != 0 && user != ::getuid();
}

std::vector<char> entryBuffer(int sizeName) {
  const long size = ::sysconf(sizeName);
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

// Whether a user other than this one and root belongs to the group: by the group's member list,
// or with the group as the primary group in the user database. A member whose name does not
// resolve counts.
bool groupHasOtherMembers(gid_t group) {
  std::vector<char> buffer = entryBuffer(_SC_GETGR_R_SIZE_MAX);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    std::vector<char> userBuffer = entryBuffer(_SC_GETPW_R_SIZE_MAX);
    for (char** member = found->gr_mem; member && *member; ++member) {
      struct passwd user {};
      struct passwd* known = nullptr;
      if (::getpwnam_r(*member, &user, userBuffer.data(), userBuffer.size(), &known) != 0 ||
          !known || isOtherUser(known->pw_uid))
        return true;
    }
  }
  std::vector<char> userBuffer = entryBuffer(_SC_GETPW_R_SIZE_MAX);
  bool others = false;
  ::setpwent();
  struct passwd user {};
  struct passwd* next = nullptr;
  while (!others && ::getpwent_r(&user, userBuffer.data(), userBuffer.size(), &next) == 0 && next)
    others = next->pw_gid == group && isOtherUser(next->pw_uid);
  ::endpwent();
  return others;
}

}  // namespace

bool othersMayRenameIn(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return true;
  if (isOtherUser(info.st_uid)) return true;
  if ((info.st_mode & S_ISVTX) != 0) return false;
  if ((info.st_mode & S_IWOTH) != 0) return true;
  if ((info.st_mode & S_IWGRP) == 0) return false;
  // With an access list the group bits are its mask: named users or groups may write too.
  if (::getxattr(folder.c_str(), "system.posix_acl_access", nullptr, 0) > 0) return true;
  return groupHasOtherMembers(info.st_gid);
}

}  // namespace kiv::platform
