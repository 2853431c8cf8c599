// The installed product's desktop entry: valid for the desktop's own validator, starting exactly
// the bundle's program whatever its path holds, named and drawn from the bundle, replaced whole.
#include "install/desktop_entry.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/files/files.h"
#include "tests/install/install_fixture.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/program_result.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::BundleContents;

// The desktop's validator's complaints about an entry; empty when it is valid.
std::string validatorComplaints(const fs::path& entry) {
  testing::ProgramResult result =
      testing::runProgram({"/usr/bin/desktop-file-validate", entry.string()}, {});
  if (result.exitStatus == 0 && result.standardOutput.empty()) return "";
  return "status " + std::to_string(result.exitStatus) + ": " + result.standardOutput +
         result.standardError;
}

// One entry read back with GLib's key file, the way the desktop reads it.
struct ReadEntry {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file{g_key_file_new(), g_key_file_free};

  explicit ReadEntry(const fs::path& path) {
    EXPECT_TRUE(g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr));
  }
  std::optional<std::string> value(const char* key) const {
    gchar* text = g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    if (!text) return std::nullopt;
    std::string copy = text;
    g_free(text);
    return copy;
  }
  // Exec's arguments as a launcher takes them: "%%" made "%", then split by the shell's rules.
  std::vector<std::string> execArguments() const {
    std::string line = value("Exec").value_or("");
    for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
    gchar** argv = nullptr;
    std::vector<std::string> arguments;
    if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
      for (gchar** argument = argv; *argument; ++argument) arguments.push_back(*argument);
      g_strfreev(argv);
    }
    return arguments;
  }
};

// The width and height in a PNG's header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto at = [&](size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
  };
  return {at(16), at(20)};
}

class DesktopEntryTest : public testing::InstallFixture {
 protected:
  fs::path bundleIn(const fs::path& folder, BundleContents contents = {}) {
    const fs::path bundle = folder / "Kiv Office.app";
    fs::remove_all(bundle);
    testing::writeBundle(bundle, contents);
    return bundle;
  }
  fs::path entry() const { return home() / ".local/share/applications/ze.rerazirer.desktop"; }
  fs::path icon() const {
    return home() / ".local/share/icons/hicolor/256x256/apps/ze.rerazirer.png";
  }

  InstallConfiguration config = testing::productionConfiguration();
};

TEST_F(DesktopEntryTest, ExecStartsExactlyTheBundlesProgramWhateverItsPathHolds) {
  struct Case {
    const char* folder;
    const char* executable;
  };
  const std::vector<Case> cases = {
      {"Applications", "kiv-office"},           {"with space", "kiv office"},
      {"quote\"dollar$back`tick", "kiv$HOME"},  {"back\\slash\\", "kiv\\office"},
      {"per%cent %f %u", "kiv%%office"},        {"single'quote;amp&hash#(paren)", "kiv'office"},
      {"Programme é ユニコード", "kiv-office"}, {"=equals[group]", "kiv=office"},
      {" leading space", "kiv-office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path bundle = bundleIn(dir_ / c.folder, {.executableName = c.executable});
    DesktopEntry::write(bundle, config);
    EXPECT_EQ(validatorComplaints(entry()), "");
    ReadEntry read(entry());
    const std::string program = (bundle / "Contents/MacOS" / c.executable).string();
    EXPECT_EQ(read.execArguments(), std::vector<std::string>{program});
    EXPECT_EQ(read.value("TryExec"), program);
    EXPECT_EQ(read.value("Type"), "Application");
    EXPECT_EQ(read.value("StartupNotify"), "true");
    EXPECT_EQ(read.value("Name"), "Kiv Office");
    EXPECT_EQ(read.value("Icon"), std::nullopt);
  }
  // Replaced whole each time: nothing but the entry in its folder.
  EXPECT_EQ(testing::namesIn(entry().parent_path()),
            std::vector<std::string>{"ze.rerazirer.desktop"});
}

TEST_F(DesktopEntryTest, NameComesFromTheBundleWhenTheFormatCanHoldIt) {
  struct Case {
    const char* reason;
    std::string infoXml;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"display name first",
       "<key>CFBundleDisplayName</key><string>Kiv Office ✓</string>"
       "<key>CFBundleName</key><string>Kiv</string>",
       "Kiv Office ✓"},
      {"bundle name next", "<key>CFBundleName</key><string>Kiv &amp; Office</string>",
       "Kiv & Office"},
      {"a line break cannot be a name", "<key>CFBundleName</key><string>Kiv\nOffice</string>",
       "Kiv Office"},
      {"no name at all: the product's", "", "Kiv Office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    DesktopEntry::write(bundleIn(dir_ / "Applications", {.infoXml = c.infoXml}), config);
    EXPECT_EQ(validatorComplaints(entry()), "");
    EXPECT_EQ(ReadEntry(entry()).value("Name"), c.name);
  }
}

TEST_F(DesktopEntryTest, IconGoesIntoTheUsersThemeOnlyWhenItDecodes) {
  const fs::path docx = fs::path(KIV_SOURCE_DIR) / "resources/docx.icns";
  DesktopEntry::write(bundleIn(dir_ / "Applications", {.iconSource = docx}), config);
  EXPECT_EQ(validatorComplaints(entry()), "");
  EXPECT_EQ(ReadEntry(entry()).value("Icon"), "ze.rerazirer");
  EXPECT_EQ(pngSize(platform::readFile(icon())), (std::pair<uint32_t, uint32_t>{256, 256}));

  // An icon that does not decode: the entry goes without one, and the old icon goes too.
  testing::writeText(dir_ / "broken.icns", "icns but not really");
  DesktopEntry::write(bundleIn(dir_ / "Applications", {.iconSource = dir_ / "broken.icns"}),
                      config);
  EXPECT_EQ(ReadEntry(entry()).value("Icon"), std::nullopt);
  EXPECT_FALSE(fs::exists(icon()));

  // A non-square image is centred in the square the theme expects.
  DesktopEntry::write(bundleIn(dir_ / "Applications",
                               {.iconSource = fs::path(KIV_SOURCE_DIR) / "resources/logo.png"}),
                      config);
  EXPECT_EQ(pngSize(platform::readFile(icon())), (std::pair<uint32_t, uint32_t>{256, 256}));
}

TEST_F(DesktopEntryTest, WhatCannotBeWrittenLeavesTheEarlierEntry) {
  DesktopEntry::write(bundleIn(dir_ / "Applications"), config);
  const std::string before = platform::readFile(entry());
  // A program name with a line break cannot stand in an entry.
  EXPECT_THROW(
      DesktopEntry::write(bundleIn(dir_ / "Other", {.executableName = "kiv\noffice"}), config),
      std::invalid_argument);
  // Nor can a bundle without a program.
  EXPECT_THROW(DesktopEntry::write(bundleIn(dir_ / "Other", {.executableName = ""}), config),
               InstallerFailure);
  EXPECT_EQ(platform::readFile(entry()), before);
  EXPECT_EQ(testing::namesIn(entry().parent_path()),
            std::vector<std::string>{"ze.rerazirer.desktop"});
}

TEST_F(DesktopEntryTest, DataFolderFollowsXdgDataHomeWhenItIsAbsolute) {
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  EXPECT_EQ(DesktopEntry::location("ze.rerazirer.staging"),
            dir_ / "data/applications/ze.rerazirer.staging.desktop");
  EXPECT_EQ(DesktopEntry::iconLocation("ze.rerazirer"),
            dir_ / "data/icons/hicolor/256x256/apps/ze.rerazirer.png");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(DesktopEntry::location("ze.rerazirer"), entry());
}

}  // namespace
}  // namespace kiv
