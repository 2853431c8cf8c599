// The installer's work from the start of the download to the installed bundle, without the
// display: PackageDownload on the GLib main loop, then verifyDownload and
// NativeInstaller::install, the calls the window makes, in its order. Driven by
// bench/click_to_installed_bench.sh, which times it against curl, openssl and the standard tools.
//   click_to_installed_bench prepare FOLDER FILES MIB   bundle, signature and FOLDER/package.dmg;
//                                                        prints size and SHA-256 of the image
//   click_to_installed_bench run CACHE CA-FILE PORT SIZE SHA256 PARENT
//                                                        prints each phase's seconds: download,
//                                                        verification, installation
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_bundle.h"
#include "build_settings.h"
#include "checks/package_verification.h"
#include "config/installer_failure.h"
#include "download/package_download.h"
#include "install/native_installer.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;
using namespace kiv;

namespace {

int prepare(const fs::path& folder, int files, size_t mebibytes) {
  const fs::path bundle = folder / "image" / "Kiv Office.app";
  bench::writeLargeBundle(bundle, files, mebibytes << 20, 11);
  bench::makeSigningCertificate(folder);
  bench::signBundle(folder, bundle);
  const fs::path image = folder / "package.dmg";
  bench::tool("hdiutil", {"create", "-srcfolder", folder / "image", image});
  std::printf("%ju %s\n", static_cast<uintmax_t>(fs::file_size(image)),
              bench::fileDigest(image).c_str());
  return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(char** argv) {
  const std::string caFile = argv[3];
  const std::string port = argv[4];
  const InstallConfiguration config = bench::productionConfiguration(std::atoll(argv[5]), argv[6]);
  PackageDownload package(config, argv[2], [&] {
    net::HttpSessionConfiguration session;
    session.trustedCaFile = caFile;
    session.connectTo = {std::string(build_settings::kDownloadHostProduction) +
                         ":443:127.0.0.1:" + port};
    return session;
  });
  auto start = std::chrono::steady_clock::now();
  std::optional<DownloadResult> result;
  package.start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
  while (!result) g_main_context_iteration(nullptr, TRUE);
  try {
    if (auto* error = std::get_if<std::exception_ptr>(&*result)) std::rethrow_exception(*error);
    const fs::path dmg = std::get<fs::path>(*result);
    const double download = secondsSince(start);
    start = std::chrono::steady_clock::now();
    verifyDownload(config, dmg);
    const double verification = secondsSince(start);
    start = std::chrono::steady_clock::now();
    // Other sessions on the machine may run a copy of the product; the benchmark ignores them.
    NativeInstaller::install(dmg, argv[7], config, [](const std::string&) { return false; });
    std::printf("%.3f %.3f %.3f\n", download, verification, secondsSince(start));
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
