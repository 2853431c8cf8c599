// Installation of a signed bundle of about 300 MiB in 3000 files, against `cp -a` of the same
// tree, with the time split between mount, copy and the three verifications.
// Run: ninja -C <build> install_bench && <build>/bench/install_bench
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "build_settings.h"
#include "config/install_configuration.h"
#include "install/install_paths.h"
#include "install/native_installer.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;
using namespace kiv;

namespace {

constexpr int kFiles = 3000;
constexpr size_t kTotalBytes = 300u << 20;

double seconds(const std::function<void()>& action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void tool(const std::string& name, const std::vector<std::string>& arguments) {
  fs::path program =
      name.front() == '/' ? fs::path(name) : fs::path(build_settings::kToolsDirectory) / name;
  if (platform::runProcess(program, arguments).exitStatus != 0)
    throw std::runtime_error(name + " failed");
}

void writeBundle(const fs::path& bundle) {
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>ze.rerazirer</string>"
         "<key>CFBundleShortVersionString</key><string>1.4.2</string>"
         "<key>CFBundleVersion</key><string>317</string>"
         "<key>CFBundleExecutable</key><string>kiv-office</string></dict></plist>";
  fs::copy_file("/bin/true", bundle / "Contents/MacOS/kiv-office");
  std::mt19937_64 random(7);
  std::string block(kTotalBytes / kFiles, '\0');
  for (int i = 0; i < kFiles - 2; ++i) {
    for (size_t j = 0; j + 8 <= block.size(); j += 8) {
      uint64_t value = random();
      block.replace(j, 8, reinterpret_cast<const char*>(&value), 8);
    }
    fs::path file = bundle / "Contents/Resources" / ("group" + std::to_string(i / 100)) /
                    ("file" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(block.data(), static_cast<long>(block.size()));
  }
}

InstallConfiguration configurationFor(const fs::path& image, const std::string& arch) {
  platform::Sha256 digest;
  std::ifstream in(image, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<long>(buffer.size())) || in.gcount() > 0)
    digest.update(buffer.data(), static_cast<size_t>(in.gcount()));
  return InstallConfiguration(
      1, "production", "stable", arch, "ze.rerazirer", "Kiv Office", "1.4.2", 317,
      "3f786850e387550fdab836ed7e6dc881de23001b", "R7XW2KQ9LD",
      std::string("https://") + build_settings::kDownloadHostProduction +
          "/kiv-office/production/stable/mac/releases/1.4.2-build-317-" + arch + ".dmg",
      static_cast<int64_t>(fs::file_size(image)), digest.finalHex(), "");
}

}  // namespace

int main() {
  char pattern[] = "/tmp/kiv-install-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = fs::canonical(pattern);
  const fs::path tools = build_settings::kToolsDirectory;
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  fs::create_directories(root / "home");
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "Applications");
  int status = 0;
  try {
    const fs::path bundle = root / "image" / "Kiv Office.app";
    writeBundle(bundle);
    tool("kiv-sign", {"certificate", "--issuer-cert", tools / "anchor.pem", "--issuer-key",
                      tools / "anchor-key.pem", "--team", "R7XW2KQ9LD", "--cert", root / "leaf.pem",
                      "--key", root / "leaf-key.pem"});
    const double sign = seconds([&] {
      tool("kiv-sign", {"sign", "--cert", root / "leaf.pem", "--key", root / "leaf-key.pem",
                        "--identifier", "ze.rerazirer", bundle});
    });
    const fs::path image = root / "package.dmg";
    tool("hdiutil", {"create", "-srcfolder", root / "image", image});
#if defined(__aarch64__)
    const InstallConfiguration config = configurationFor(image, "arm64");
#else
    const InstallConfiguration config = configurationFor(image, "x64");
#endif

    const double copyBaseline = seconds([&] {
      tool("/bin/cp", {"-a", bundle, root / "cp-copy.app"});
    });
    fs::remove_all(root / "cp-copy.app");

    const fs::path parent = root / "Applications";
    const fs::path target = parent / "Kiv Office.app";
    double install = 1e9;
    for (int run = 0; run < 2; ++run) {
      fs::remove_all(target);
      install =
          std::min(install, seconds([&] { NativeInstaller::install(image, parent, config); }));
    }
    fs::remove_all(target);

    // The same steps one by one.
    const fs::path work = root / "tmp" / "steps";
    const fs::path volume = work / "volume";
    const fs::path staged = parent / ".kiv-office-install-ze.rerazirer-bench.app";
    fs::create_directories(work);
    double digest = seconds([&] { config.verifyDownload(image); });
    double mount = seconds([&] {
      NativeInstaller::run("/usr/bin/hdiutil", {"attach", "-readonly", "-nobrowse", "-noautoopen",
                                                "-mountpoint", volume, image});
    });
    double verifySource =
        seconds([&] { NativeInstaller::verify(volume / "Kiv Office.app", config, true); });
    double copy = seconds([&] {
      NativeInstaller::run("/usr/bin/ditto", {volume / "Kiv Office.app", staged});
    });
    double verifyStaged = seconds([&] { NativeInstaller::verify(staged, config, true); });
    double swapAndVerify = seconds([&] {
      InstallPaths::replace(staged, target, [&](const fs::path& installed) {
        NativeInstaller::verify(installed, config, true);
      });
    });
    double detach = seconds([&] { NativeInstaller::run("/usr/bin/hdiutil", {"detach", volume}); });

    std::printf("bundle: %d files, %.0f MiB; signing took %.2f s\n", kFiles,
                kTotalBytes / 1048576.0, sign);
    std::printf("cp -a of the bundle:          %6.2f s\n", copyBaseline);
    std::printf("install (best of 2):          %6.2f s  (%.1fx cp -a)\n", install,
                install / copyBaseline);
    std::printf("  image size and SHA-256:     %6.2f s\n", digest);
    std::printf("  mount (hdiutil attach):     %6.2f s\n", mount);
    std::printf("  verify mounted bundle:      %6.2f s\n", verifySource);
    std::printf("  copy (ditto):               %6.2f s\n", copy);
    std::printf("  verify staged copy:         %6.2f s\n", verifyStaged);
    std::printf("  swap + verify at target:    %6.2f s\n", swapAndVerify);
    std::printf("  detach:                     %6.2f s\n", detach);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install_bench: %s\n", error.what());
    status = 1;
  }
  fs::remove_all(root);
  return status;
}
