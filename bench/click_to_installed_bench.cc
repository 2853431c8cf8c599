// The installer's work from the start of the download to the installed bundle, without the
// display: PackageDownload on the GLib main loop, then verifyDownload and
// NativeInstaller::install, the calls the window makes, in its order. Driven by
// bench/click_to_installed_bench.sh, which times it against curl, openssl and the standard tools.
//   click_to_installed_bench prepare FOLDER FILES MIB   bundle, signature and FOLDER/package.dmg;
//                                                        prints size and SHA-256 of the image
//   click_to_installed_bench run CACHE CA-FILE PORT SIZE SHA256 PARENT
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "download/package_download.h"
#include "install/native_installer.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;
using namespace kiv;

namespace {

#if defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "x64";
#endif

InstallConfiguration configuration(int64_t size, const std::string& sha256) {
  return InstallConfiguration(
      1, "production", "stable", kArch, "ze.rerazirer", "Kiv Office", "1.4.2", 317,
      "3f786850e387550fdab836ed7e6dc881de23001b", "R7XW2KQ9LD",
      std::string("https://") + build_settings::kDownloadHostProduction +
          "/kiv-office/production/stable/mac/releases/1.4.2-build-317-" + kArch + ".dmg",
      size, sha256, "");
}

void tool(const std::string& name, const std::vector<std::string>& arguments) {
  if (platform::runProcess(fs::path(build_settings::kToolsDirectory) / name, arguments)
          .exitStatus != 0)
    throw std::runtime_error(name + " failed");
}

int prepare(const fs::path& folder, int files, size_t mebibytes) {
  const fs::path bundle = folder / "image" / "Kiv Office.app";
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>ze.rerazirer</string>"
         "<key>CFBundleShortVersionString</key><string>1.4.2</string>"
         "<key>CFBundleVersion</key><string>317</string>"
         "<key>CFBundleExecutable</key><string>kiv-office</string></dict></plist>";
  fs::copy_file("/bin/true", bundle / "Contents/MacOS/kiv-office");
  std::mt19937_64 random(11);
  std::string block((mebibytes << 20) / static_cast<size_t>(files), '\0');
  for (int i = 0; i < files - 2; ++i) {
    for (size_t j = 0; j + 8 <= block.size(); j += 8) {
      uint64_t value = random();
      block.replace(j, 8, reinterpret_cast<const char*>(&value), 8);
    }
    fs::path file = bundle / "Contents/Resources" / ("group" + std::to_string(i / 100)) /
                    ("file" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(block.data(), static_cast<long>(block.size()));
  }
  const fs::path tools = build_settings::kToolsDirectory;
  tool("kiv-sign", {"certificate", "--issuer-cert", tools / "anchor.pem", "--issuer-key",
                    tools / "anchor-key.pem", "--team", "R7XW2KQ9LD", "--cert", folder / "leaf.pem",
                    "--key", folder / "leaf-key.pem"});
  tool("kiv-sign", {"sign", "--cert", folder / "leaf.pem", "--key", folder / "leaf-key.pem",
                    "--identifier", "ze.rerazirer", bundle});
  const fs::path image = folder / "package.dmg";
  tool("hdiutil", {"create", "-srcfolder", folder / "image", image});
  platform::Sha256 digest;
  std::ifstream in(image, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<long>(buffer.size())) || in.gcount() > 0)
    digest.update(buffer.data(), static_cast<size_t>(in.gcount()));
  std::printf("%ju %s\n", static_cast<uintmax_t>(fs::file_size(image)), digest.finalHex().c_str());
  return 0;
}

int run(char** argv) {
  const std::string caFile = argv[3];
  const std::string port = argv[4];
  const InstallConfiguration config = configuration(std::atoll(argv[5]), argv[6]);
  PackageDownload package(config, argv[2], [&] {
    platform::HttpSessionConfiguration session;
    session.trustedCaFile = caFile;
    session.connectTo = {std::string(build_settings::kDownloadHostProduction) +
                         ":443:127.0.0.1:" + port};
    return session;
  });
  std::optional<DownloadResult> result;
  package.start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
  while (!result) g_main_context_iteration(nullptr, TRUE);
  try {
    if (auto* error = std::get_if<std::exception_ptr>(&*result)) std::rethrow_exception(*error);
    const fs::path dmg = std::get<fs::path>(*result);
    config.verifyDownload(dmg);
    // Other sessions on the machine may run a copy of the product; the benchmark ignores them.
    NativeInstaller::install(dmg, argv[7], config, [](const std::string&) { return false; });
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", userVisibleText(error).c_str());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "prepare")
      return prepare(argv[2], std::atoi(argv[3]), static_cast<size_t>(std::atoll(argv[4])));
    if (argc == 8 && std::string(argv[1]) == "run") return run(argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "click_to_installed_bench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: click_to_installed_bench prepare|run ...\n");
  return 2;
}
