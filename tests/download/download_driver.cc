// Drives one PackageDownload on the GLib main loop, or one verifyDownload, for the crash-safety
// test and the benchmarks.
//   download_driver download CACHE CA-FILE PORT SIZE SHA256   exit 0 when the package is there
//   download_driver verify FILE SIZE SHA256                    exit 0 when the file is right
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_settings.h"
#include "checks/package_verification.h"
#include "config/installer_failure.h"
#include "download/package_download.h"

namespace {

kiv::InstallConfiguration configuration(int64_t size, const std::string& sha256) {
  return kiv::InstallConfiguration(
      1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office", "1.4.2", 317,
      "3f786850e387550fdab836ed7e6dc881de23001b", "R7XW2KQ9LD",
      std::string("https://") + kiv::build_settings::kDownloadHostProduction +
          "/kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64.dmg",
      size, sha256, "");
}

int download(char** argv) {
  const std::string caFile = argv[3];
  const std::string port = argv[4];
  kiv::PackageDownload package(configuration(std::atoll(argv[5]), argv[6]), argv[2], [&] {
    kiv::net::HttpSessionConfiguration session;
    session.trustedCaFile = caFile;
    session.connectTo = {std::string(kiv::build_settings::kDownloadHostProduction) +
                         ":443:127.0.0.1:" + port};
    return session;
  });
  bool done = false;
  int status = 1;
  package.start(nullptr, [&](kiv::DownloadResult result) {
    done = true;
    if (auto* error = std::get_if<std::exception_ptr>(&result))
      std::fprintf(stderr, "%s\n", kiv::userVisibleText(*error).c_str());
    else
      status = 0;
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return status;
}

int verify(char** argv) {
  try {
    verifyDownload(configuration(std::atoll(argv[3]), argv[4]), argv[2]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", kiv::userVisibleText(error).c_str());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "download") return download(argv);
  if (argc == 5 && std::string(argv[1]) == "verify") return verify(argv);
  std::fprintf(stderr, "usage: download_driver download|verify ...\n");
  return 2;
}
