#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/installer_failure.h"
#include "tests/support/sample_bundle.h"
#include "tests/support/temporary_directory.h"

namespace kiv::testing {

// A temporary HOME (the desktop's data folder inside it) and TMPDIR, a signing identity of the
// configured team, and sample bundles.
class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saveVariable("HOME", savedHome_);
    saveVariable("TMPDIR", savedTmp_);
    saveVariable("XDG_DATA_HOME", savedDataHome_);
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    std::filesystem::create_directories(dir_ / "keys");
    identity_ = makeSigningIdentity(dir_ / "keys", "R7XW2KQ9LD");
  }
  void TearDown() override {
    restoreVariable("HOME", savedHome_);
    restoreVariable("TMPDIR", savedTmp_);
    restoreVariable("XDG_DATA_HOME", savedDataHome_);
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }

  // A signed bundle at path; the executable defaults to the sample application.
  std::filesystem::path signedBundle(const std::filesystem::path& path,
                                     BundleContents contents = {},
                                     const std::string& identifier = "ze.rerazirer") {
    if (contents.executableSource.empty()) contents.executableSource = KIV_SAMPLE_APP;
    writeBundle(path, contents);
    signBundle(path, identity_, identifier);
    return path;
  }

  TemporaryDirectory dir_;
  SigningIdentity identity_;

 private:
  static void saveVariable(const char* name, std::optional<std::string>& saved) {
    if (const char* value = std::getenv(name)) saved = value;
  }
  static void restoreVariable(const char* name, const std::optional<std::string>& saved) {
    if (saved)
      ::setenv(name, saved->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::optional<std::string> savedHome_;
  std::optional<std::string> savedTmp_;
  std::optional<std::string> savedDataHome_;
};

// The catalog key of the InstallerFailure that action throws, or "" for none / another error.
inline std::string failureKey(const std::function<void()>& action,
                              std::initializer_list<const char*> keys) {
  try {
    action();
  } catch (const InstallerFailure& failure) {
    for (const char* key : keys)
      if (failure.message() == InstallerFailure::fromKey(key).message()) return key;
    return "unknown InstallerFailure: " + failure.message();
  } catch (const std::exception& error) {
    return std::string("other error: ") + error.what();
  }
  return "";
}

// Every key a failure of the installation can carry.
inline std::initializer_list<const char*> kInstallKeys = {
    "diskPermission", "invalidPath", "invalidPackage", "newer", "recovery", "quitManually"};

}  // namespace kiv::testing
