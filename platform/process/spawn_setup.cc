/*
 * Builds the two inputs posix_spawn needs: an argument vector whose pointers stay valid for the
 * object's life, and attributes that reset the child's signal mask and signal dispositions.
 */
#include "platform/process/spawn_setup.h"

#include <signal.h>

#include <system_error>

namespace kiv::platform {

SpawnArguments::SpawnArguments(const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments) {
  strings_.push_back(executable.string());
  strings_.insert(strings_.end(), arguments.begin(), arguments.end());
  // Pointers are taken only after every string is in place, since a later push_back could move the
  // strings and leave earlier data() pointers dangling.
  for (std::string& text : strings_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

SpawnAttributes::SpawnAttributes(short extraFlags) {
  if (int error = ::posix_spawnattr_init(&attributes_); error != 0)
    throw std::system_error(error, std::generic_category(), "posix_spawnattr_init");
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes_, &none);
  ::posix_spawnattr_setsigdefault(&attributes_, &all);
  ::posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags);
}

SpawnAttributes::~SpawnAttributes() {
  ::posix_spawnattr_destroy(&attributes_);
}

}  // namespace kiv::platform
