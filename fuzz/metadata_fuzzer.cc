// Property lists through the bundle metadata reader: a bundle's "Contents/Info.plist" (XML or
// binary) read by metadata(), then checked by verify() in both modes up to the first tool, which
// is never found here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "fuzz/fuzz_support.h"
#include "install/native_installer.h"
#include "platform/plist/property_list.h"

namespace {

const kiv::InstallConfiguration& configuration() {
  static const kiv::InstallConfiguration sample(
      1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office", "1.4.2", 317,
      "3f786850e387550fdab836ed7e6dc881de23001b", "R7XW2KQ9LD",
      std::string("https://") + kiv::build_settings::kDownloadHostProduction +
          "/kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64.dmg",
      268435456, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "");
  return sample;
}

// Every tool the verification would run is refused before a process is started (a relative
// path): reaching one means the bundle's metadata passed every check before it, and no input
// costs a process.
std::filesystem::path missingTool(const std::string&) {
  return "no-such-tool";
}

void verify(const std::filesystem::path& bundle, bool exactVersion) {
  try {
    kiv::NativeInstaller::verify(bundle, configuration(), exactVersion, missingTool);
  } catch (const kiv::InstallerFailure&) {
  } catch (const kiv::platform::PropertyListError&) {
  } catch (const std::system_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const std::filesystem::path bundle = [] {
    std::filesystem::path folder = kiv::fuzz::scratchFolder() / "Kiv Office.app";
    std::filesystem::create_directories(folder / "Contents");
    return folder;
  }();
  kiv::fuzz::writeFile(bundle / "Contents" / "Info.plist", bytes);
  try {
    const kiv::platform::PropertyListValue info = kiv::NativeInstaller::metadata(bundle);
    KIV_FUZZ_CHECK(info.kind == kiv::platform::PropertyListValue::Kind::dictionary);
  } catch (const kiv::InstallerFailure&) {
    return 0;
  } catch (const kiv::platform::PropertyListError&) {
    return 0;
  }
  verify(bundle, true);
  verify(bundle, false);
  return 0;
}
