#pragma once
#include <filesystem>
#include <string>

#include "config/install_configuration.h"

namespace kiv::testing {

// A built tool stand-in (hdiutil, ditto, lipo, codesign, spctl, kiv-sign).
std::filesystem::path toolProgram(const std::string& name);

// A code-signing leaf certificate and key for a team, issued by the anchor the stand-ins trust.
struct SigningIdentity {
  std::filesystem::path certificate;
  std::filesystem::path key;
};
SigningIdentity makeSigningIdentity(const std::filesystem::path& folder, const std::string& team);

// What goes into a sample application bundle.
struct BundleContents {
  std::string identifier = "ze.rerazirer";
  std::string shortVersion = "1.4.2";
  std::string versionXml = "<string>317</string>";  // CFBundleVersion's plist value; "" omits it
  std::string executableName = "kiv-office";
  std::filesystem::path executableSource = {};  // copied to Contents/MacOS/<executableName>
  std::string infoXml = {};                     // further Info.plist entries, as XML
  std::filesystem::path iconSource = {};        // copied to Contents/Resources/AppIcon.icns
};

// Writes a bundle with an XML Info.plist, the executable and a resource file.
void writeBundle(const std::filesystem::path& bundle, const BundleContents& contents);

// Signs a bundle with the stand-ins' scheme; throws std::runtime_error.
void signBundle(const std::filesystem::path& bundle, const SigningIdentity& identity,
                const std::string& identifier = "ze.rerazirer");

// Writes a disk image of the folder's contents with the hdiutil stand-in.
void makeDiskImage(const std::filesystem::path& folder, const std::filesystem::path& image);

// The architecture name of this machine in the configuration: "x64" or "arm64".
std::string hostConfigurationArch();

// A valid production configuration for the image file (its size and digest), release 1.4.2
// build buildNumber, for this machine's architecture.
InstallConfiguration configurationFor(const std::filesystem::path& image,
                                      int64_t buildNumber = 317);

}  // namespace kiv::testing
