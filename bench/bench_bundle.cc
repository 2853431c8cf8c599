/*
 * Builds the sample product the installation benchmarks use. writeLargeBundle lays out a bundle
 * with an Info.plist, an executable copied from /bin/true and seeded random resource files.
 * makeSigningCertificate then writes leaf.pem and leaf-key.pem into a folder, and signBundle reads
 * them from that same folder, so the certificate must be made first. fileDigest supplies the
 * SHA-256 of the finished image, and productionConfiguration builds a configuration whose
 * identifier and version match the plist.
 */
#include "bench/bench_bundle.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "build_settings.h"
#include "platform/files/sha256.h"
#include "platform/process/process.h"

namespace kiv::bench {

namespace fs = std::filesystem;

void tool(const std::string& name, const std::vector<std::string>& arguments) {
  // A name starting with '/' is run as given; any other name is looked up in the build's tools
  // directory. The name must not be empty.
  const fs::path program =
      name.front() == '/' ? fs::path(name) : fs::path(build_settings::kToolsDirectory) / name;
  if (platform::runProcess(program, arguments).exitStatus != 0)
    throw std::runtime_error(name + " failed");
}

void writeLargeBundle(const fs::path& bundle, int files, std::size_t totalBytes, uint64_t seed) {
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>ze.rerazirer</string>"
         "<key>CFBundleShortVersionString</key><string>1.4.2</string>"
         "<key>CFBundleVersion</key><string>317</string>"
         "<key>CFBundleExecutable</key><string>kiv-office</string></dict></plist>";
  fs::copy_file("/bin/true", bundle / "Contents/MacOS/kiv-office");
  std::mt19937_64 random(seed);
  // Every resource file is totalBytes / files bytes, rounded down; for 300 MiB over 3000 files
  // that is 104857 bytes. Only files - 2 resource files are written, so together with the plist
  // and the executable the bundle holds files files.
  std::string block(totalBytes / static_cast<std::size_t>(files), '\0');
  for (int i = 0; i < files - 2; ++i) {
    // The block is refilled with new random words for every file. A tail shorter than 8 bytes
    // keeps its earlier content.
    for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
      uint64_t value = random();
      block.replace(j, 8, reinterpret_cast<const char*>(&value), 8);
    }
    // Files are grouped 100 per directory; for example, file 250 goes to group2/file250.bin.
    fs::path file = bundle / "Contents/Resources" / ("group" + std::to_string(i / 100)) /
                    ("file" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(block.data(), static_cast<long>(block.size()));
  }
}

void makeSigningCertificate(const fs::path& folder) {
  const fs::path tools = build_settings::kToolsDirectory;
  tool("kiv-sign", {"certificate", "--issuer-cert", tools / "anchor.pem", "--issuer-key",
                    tools / "anchor-key.pem", "--team", "R7XW2KQ9LD", "--cert", folder / "leaf.pem",
                    "--key", folder / "leaf-key.pem"});
}

void signBundle(const fs::path& folder, const fs::path& bundle) {
  tool("kiv-sign", {"sign", "--cert", folder / "leaf.pem", "--key", folder / "leaf-key.pem",
                    "--identifier", "ze.rerazirer", bundle});
}

std::string fileDigest(const fs::path& file) {
  platform::Sha256 digest;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // The condition also takes the last, partial read, where read fails but gcount is still above
  // zero.
  while (in.read(buffer.data(), static_cast<long>(buffer.size())) || in.gcount() > 0)
    digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  return digest.finalHex();
}

InstallConfiguration productionConfiguration(int64_t sizeBytes, const std::string& sha256) {
#if defined(__aarch64__)
  const std::string arch = "arm64";
#else
  const std::string arch = "x64";
#endif
  return InstallConfiguration(
      1, "production", "stable", arch, "ze.rerazirer", "Kiv Office", "1.4.2", 317,
      "3f786850e387550fdab836ed7e6dc881de23001b", "R7XW2KQ9LD",
      std::string("https://") + build_settings::kDownloadHostProduction +
          "/kiv-office/production/stable/mac/releases/1.4.2-build-317-" + arch + ".dmg",
      sizeBytes, sha256, "");
}

}  // namespace kiv::bench
