#include "tests/support/sample_bundle.h"

#include <sys/utsname.h>

#include <fstream>
#include <stdexcept>

#include "build_settings.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "platform/process/process.h"
#include "tests/support/temporary_directory.h"

namespace kiv::testing {

namespace fs = std::filesystem;

namespace {

// Any nonzero exit status throws std::runtime_error naming the tool; the tool's output is not
// included.
void runTool(const std::string& name, const std::vector<std::string>& arguments) {
  platform::ProcessResult result = platform::runProcess(toolProgram(name), arguments);
  if (result.exitStatus != 0) throw std::runtime_error(name + " failed");
}

}  // namespace

fs::path toolProgram(const std::string& name) {
  return fs::path(KIV_TOOLS_DIR) / name;
}

SigningIdentity makeSigningIdentity(const fs::path& folder, const std::string& team) {
  SigningIdentity identity{folder / (team + "-cert.pem"), folder / (team + "-key.pem")};
  // The leaf is issued by the anchor certificate and key kept beside the tools, and written to
  // TEAM-cert.pem and TEAM-key.pem in folder.
  runTool("kiv-sign", {"certificate", "--issuer-cert", (fs::path(KIV_TOOLS_DIR) / "anchor.pem"),
                       "--issuer-key", (fs::path(KIV_TOOLS_DIR) / "anchor-key.pem"), "--team", team,
                       "--cert", identity.certificate, "--key", identity.key});
  return identity;
}

void writeBundle(const fs::path& bundle, const BundleContents& contents) {
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "  <key>CFBundleIdentifier</key><string>" +
      contents.identifier + "</string>\n  <key>CFBundleShortVersionString</key><string>" +
      contents.shortVersion + "</string>\n";
  // versionXml is inserted as raw XML, so an empty value leaves CFBundleVersion out entirely.
  if (!contents.versionXml.empty())
    plist += "  <key>CFBundleVersion</key>" + contents.versionXml + "\n";
  if (!contents.iconSource.empty())
    plist += "  <key>CFBundleIconFile</key><string>AppIcon</string>\n";
  plist += contents.infoXml;
  plist += "  <key>CFBundleExecutable</key><string>" + contents.executableName +
           "</string>\n</dict>\n</plist>\n";
  writeText(bundle / "Contents" / "Info.plist", plist);
  writeText(bundle / "Contents" / "Resources" / "readme.txt", "Kiv Office sample bundle\n");
  if (!contents.iconSource.empty())
    fs::copy_file(contents.iconSource, bundle / "Contents" / "Resources" / "AppIcon.icns",
                  fs::copy_options::overwrite_existing);
  fs::create_directories(bundle / "Contents" / "MacOS");
  // The executable is copied only when there is a source and a plain, non-empty file name without
  // a slash; otherwise MacOS stays an empty folder.
  if (!contents.executableSource.empty() &&
      contents.executableName.find('/') == std::string::npos && !contents.executableName.empty()) {
    fs::copy_file(contents.executableSource,
                  bundle / "Contents" / "MacOS" / contents.executableName,
                  fs::copy_options::overwrite_existing);
  }
  // Fixed modes, whatever the umask: the signature seals them and refuses group-writable items.
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    if (entry.is_symlink()) continue;
    // Directories and files directly inside MacOS get 0755, every other file 0644; for example
    // Contents/Resources/readme.txt becomes 0644.
    const bool executable =
        entry.is_directory() || entry.path().parent_path().filename() == "MacOS";
    fs::permissions(entry.path(), fs::perms(executable ? 0755 : 0644));
  }
  // The recursive iterator does not visit the bundle folder itself, so its mode is set here.
  fs::permissions(bundle, fs::perms(0755));
}

void signBundle(const fs::path& bundle, const SigningIdentity& identity,
                const std::string& identifier) {
  runTool("kiv-sign", {"sign", "--cert", identity.certificate, "--key", identity.key,
                       "--identifier", identifier, bundle});
}

void makeDiskImage(const fs::path& folder, const fs::path& image) {
  runTool("hdiutil", {"create", "-srcfolder", folder, image});
}

std::string hostConfigurationArch() {
  utsname name{};
  ::uname(&name);
  // Every machine name other than aarch64 maps to x64.
  return std::string(name.machine) == "aarch64" ? "arm64" : "x64";
}

InstallConfiguration configurationFor(const fs::path& image, int64_t buildNumber) {
  const std::string arch = hostConfigurationArch();
  // The whole image is read into memory to give both its byte count and its hex digest.
  const std::string bytes = platform::readFile(image);
  platform::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  // The URL combines the production download host, the build number and the architecture, so build
  // 317 on an x86_64 machine ends in 1.4.2-build-317-x64.dmg.
  const std::string url = std::string("https://") + build_settings::kDownloadHostProduction +
                          "/kiv-office/production/stable/mac/releases/1.4.2-build-" +
                          std::to_string(buildNumber) + "-" + arch + ".dmg";
  return InstallConfiguration(1, "production", "stable", arch, "ze.rerazirer", "Kiv Office",
                              "1.4.2", buildNumber, "3f786850e387550fdab836ed7e6dc881de23001b",
                              "R7XW2KQ9LD", url, static_cast<int64_t>(bytes.size()),
                              digest.finalHex(), "");
}

}  // namespace kiv::testing
