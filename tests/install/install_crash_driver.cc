// Runs one installation in a process of its own, and can stop at a named step and wait there
// to be killed:
//   install_crash_driver IMAGE PARENT [STEP REACHED-FILE]
// Steps: attached (before the bundle in the image is verified), copying (the copy tool killed
// halfway), copied (before the staged copy is verified), verified (the staged copy verified,
// before the swap), swapped (before the bundle at the target is verified), removing (part of
// the old bundle removed), detaching (before the image is detached). On reaching the step the
// driver writes its name to REACHED-FILE and waits. It leads a process group of its own, so that
// a kill of the group also ends a tool it is running. Prints "installed" or the error.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "config/installer_failure.h"
#include "install/native_installer.h"
#include "platform/files/files.h"
#include "tests/support/sample_bundle.h"

namespace fs = std::filesystem;

namespace {

std::string stopStep;
fs::path reachedFile;
// Where the removal of the old bundle is watched: its folder and the staged name's start.
std::string removalPrefix;
int removals = 0;

[[noreturn]] void reach(const std::string& step) {
  kiv::platform::writeFileAtomically(reachedFile, step);
  for (;;) ::pause();
}

// The ditto stand-in with its files' size limited: the first write past the limit kills it
// with SIGXFSZ, so the copy always ends halfway, however fast it runs. The script then reports
// the step and waits to be killed with the installation.
void writeHalfwayCopy(const fs::path& script, const fs::path& real) {
  const std::string reached = reachedFile.string();
  std::string text = "#!/bin/sh\n";
  text += "(ulimit -c 0; ulimit -f 512; exec '" + real.string() + "' \"$@\")\n";
  text += "status=$?\nstep=copying-missed\n";
  text += "[ $status -gt 128 ] && [ \"$(kill -l $status)\" = XFSZ ] && step=copying\n";
  text += "printf %s \"$step\" > '" + reached + ".part' && mv '" + reached + ".part' '" + reached +
          "'\n";
  text += "while :; do sleep 1; done\n";
  kiv::platform::writeFileAtomically(script, text, 0700);
}

}  // namespace

// Every removal of this process passes here; a watched one may stop the installation.
extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
  using Unlink = int (*)(int, const char*, int);
  static const auto real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlinkat"));
  if (stopStep == "removing" && flags == 0) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).starts_with(removalPrefix) &&
        ++removals == 3)
      reach("removing");
  }
  return real(folder, name, flags);
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fputs("usage: install_crash_driver IMAGE PARENT [STEP REACHED-FILE]\n", stderr);
    return 2;
  }
  ::setpgid(0, 0);
  const fs::path image = argv[1];
  const fs::path parent = argv[2];
  if (argc == 5) {
    stopStep = argv[3];
    reachedFile = argv[4];
  }
  try {
    const kiv::InstallConfiguration configuration = kiv::testing::configurationFor(image);
    removalPrefix = (parent / (".kiv-office-install-" + configuration.appId() + "-")).string();
    const fs::path halfwayCopy = reachedFile.string() + ".ditto";
    if (stopStep == "copying")
      writeHalfwayCopy(halfwayCopy, kiv::standardToolLocation("/usr/bin/ditto"));

    std::map<std::string, int> calls;
    kiv::ToolLocation tools = [&](const std::string& tool) -> fs::path {
      const int call = ++calls[tool];
      if (tool == "/usr/bin/lipo" &&
          ((stopStep == "attached" && call == 1) || (stopStep == "copied" && call == 2) ||
           (stopStep == "swapped" && call == 3)))
        reach(stopStep);
      if (tool == "/usr/bin/hdiutil" && stopStep == "detaching" && call == 2) reach(stopStep);
      if (tool == "/usr/bin/ditto" && stopStep == "copying") return halfwayCopy;
      return kiv::standardToolLocation(tool);
    };
    int runningChecks = 0;
    auto notRunning = [&](const std::string&) {
      if (++runningChecks == 2 && stopStep == "verified") reach(stopStep);
      return false;
    };
    const kiv::NativeInstaller::Installation installed =
        kiv::NativeInstaller::install(image, parent, configuration, notRunning, tools);
    // A clean-up left to the next installation counts as what it is: not finished.
    std::puts(installed.unfinished.empty() ? "installed" : "installed, clean-up unfinished");
    return 0;
  } catch (const kiv::InstallerFailure& failure) {
    std::printf("failed: %s\n", failure.message().c_str());
  } catch (const std::exception& error) {
    std::printf("failed: %s\n", error.what());
  }
  return 1;
}
