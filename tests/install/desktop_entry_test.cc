// The installed product's desktop entry: valid for the desktop's own validator, starting exactly
// the bundle's program whatever its path holds, named and drawn from the bundle, replaced whole.
#include "install/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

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
};

// Starts the entry the way the desktop does (GIO's launcher, from the file) and returns what
// the program it ran received, its own name first; empty when GIO refused the entry. The
// bundle's program is a script that writes that to record.
std::vector<std::string> launchedArguments(const fs::path& entry, const fs::path& record) {
  fs::remove(record);
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new_from_filename(entry.c_str()), g_object_unref);
  if (!info) return {};
  GError* error = nullptr;
  if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> arguments;
  std::ifstream lines(record);
  for (std::string line; std::getline(lines, line);) arguments.push_back(line);
  return arguments;
}

// A program that writes its name and arguments, one a line, to record.
void writeRecordingProgram(const fs::path& program, const fs::path& record) {
  testing::writeText(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() +
                                  ".part' && mv '" + record.string() + ".part' '" +
                                  record.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
}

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

// A PNG of a grey square, stored without compression (a test needs no encoder): its header
// says its size, as an encoder's would.
std::string pngOf(uint32_t width, uint32_t height) {
  auto bigEndian = [](uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  auto crc32 = [](std::string_view bytes) {
    uint32_t crc = 0xffffffff;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
  };
  auto chunk = [&](std::string_view type, const std::string& data) {
    const std::string body = std::string(type) + data;
    return bigEndian(static_cast<uint32_t>(data.size())) + body + bigEndian(crc32(body));
  };
  std::string raw;
  for (uint32_t row = 0; row < height; ++row) raw += '\0' + std::string(width, '\x80');
  // A zlib stream of stored blocks, then the Adler-32 of the data.
  std::string stream = "\x78\x01";
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t size = std::min<size_t>(65535, raw.size() - at);
    stream += static_cast<char>(at + size >= raw.size() ? 1 : 0);
    stream += {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(~size),
               static_cast<char>(~size >> 8)};
    stream += raw.substr(at, size);
  }
  uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  stream += bigEndian(b << 16 | a);
  return "\x89PNG\r\n\x1a\n" +
         chunk("IHDR", bigEndian(width) + bigEndian(height) + std::string("\x08\0\0\0\0", 5)) +
         chunk("IDAT", stream) + chunk("IEND", "");
}

// An icns container of the entries (type, data), in order.
std::string icnsOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  auto bigEndian = [](size_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  for (const auto& [type, data] : entries) body += type + bigEndian(data.size() + 8) + data;
  return "icns" + bigEndian(body.size() + 8) + body;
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
  fs::path program;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path bundle = bundleIn(dir_ / c.folder, {.executableName = c.executable});
    program = bundle / "Contents/MacOS" / c.executable;
    writeRecordingProgram(program, dir_ / "launched");
    DesktopEntry::write(bundle, config);
    EXPECT_EQ(validatorComplaints(entry()), "");
    // GIO looks for Exec's program before it turns "%%" into "%", so it refuses an entry whose
    // program path holds '%' (valid as the validator says); every other path starts as written.
    if (program.string().find('%') == std::string::npos) {
      EXPECT_EQ(launchedArguments(entry(), dir_ / "launched"),
                std::vector<std::string>{program.string()});
    }
    ReadEntry read(entry());
    EXPECT_EQ(read.value("TryExec"), program.string());
    EXPECT_EQ(read.value("Type"), "Application");
    EXPECT_EQ(read.value("StartupNotify"), "true");
    EXPECT_EQ(read.value("StartupWMClass"), "ze.rerazirer");
    EXPECT_EQ(read.value("Name"), "Kiv Office");
    EXPECT_EQ(read.value("Icon"), std::nullopt);
  }
  // Without its program the entry is hidden: the desktop reads TryExec.
  fs::remove(program);
  EXPECT_TRUE(launchedArguments(entry(), dir_ / "launched").empty());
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

// The largest icon a desktop draws is 1024 pixels a side; a larger image is refused before it
// is decoded (a small file can hold an image of gigabytes), in an icns container too.
TEST_F(DesktopEntryTest, AnIconLargerThanAnyDesktopUsesIsRefused) {
  struct Case {
    const char* reason;
    std::string image;
    bool icon;
  };
  const std::string fitting = pngOf(256, 256);
  const std::vector<Case> cases = {
      {"a PNG at the bound", pngOf(1024, 1024), true},
      {"a PNG one pixel wider", pngOf(1025, 1), false},
      {"a PNG one pixel taller", pngOf(1, 1025), false},
      {"an icns whose PNG is too large", icnsOf({{"ic09", pngOf(2048, 2)}}), false},
      {"an icns with a fitting PNG beside a large one",
       icnsOf({{"ic10", pngOf(2048, 2)}, {"ic08", fitting}}), true},
      {"an icns whose image is no PNG", icnsOf({{"ic09", "\0\0\0\x0cjP  \r\n\x87\n"}}), false},
      {"an icns whose entry runs past its end", icnsOf({{"ic08", fitting}}).substr(0, 100), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::writeText(dir_ / "icon", c.image);
    DesktopEntry::write(bundleIn(dir_ / "Applications", {.iconSource = dir_ / "icon"}), config);
    EXPECT_EQ(ReadEntry(entry()).value("Icon"),
              c.icon ? std::optional<std::string>("ze.rerazirer") : std::nullopt);
    EXPECT_EQ(fs::exists(icon()), c.icon);
    if (c.icon) {
      EXPECT_EQ(pngSize(platform::readFile(icon())), (std::pair<uint32_t, uint32_t>{256, 256}));
    }
  }
}

// A write killed midway leaves its temporary beside the entry or icon; the next write removes
// it, and nothing else: only names it makes, regular files of this user.
TEST_F(DesktopEntryTest, TheNextWriteRemovesTemporariesAKilledOneLeft) {
  const fs::path entries = entry().parent_path();
  const fs::path icons = icon().parent_path();
  fs::create_directories(entries);
  fs::create_directories(icons);
  const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  testing::writeText(entries / (".ze.rerazirer.desktop." + id), "[Desktop Entry]\nNa");
  testing::writeText(icons / (".ze.rerazirer.png." + id), "\x89PN");
  std::vector<std::string> kept = {
      ".ze.rerazirer.staging.desktop." + id,  // another product's
      ".ze.rerazirer.desktop.0F8FAD5B",       // not a name the writer makes
      ".ze.rerazirer.desktop." + id.substr(0, 35) + "X",
      ".ze.rerazirer.desktop.1F8FAD5B-D9CB-469F-A165-70867728950E",  // a link
      ".ze.rerazirer.desktop.2F8FAD5B-D9CB-469F-A165-70867728950E",  // a folder
  };
  for (size_t i = 0; i < 3; ++i) testing::writeText(entries / kept[i], "kept");
  testing::writeText(dir_ / "elsewhere", "kept");
  fs::create_symlink(dir_ / "elsewhere", entries / kept[3]);
  fs::create_directory(entries / kept[4]);
  if (::geteuid() == 0) {  // another user's
    kept.push_back(".ze.rerazirer.desktop.3F8FAD5B-D9CB-469F-A165-70867728950E");
    testing::writeText(entries / kept.back(), "kept");
    ASSERT_EQ(::chown((entries / kept.back()).c_str(), 65534, 65534), 0);
  }
  const fs::path docx = fs::path(KIV_SOURCE_DIR) / "resources/docx.icns";
  DesktopEntry::write(bundleIn(dir_ / "Applications", {.iconSource = docx}), config);

  kept.push_back("ze.rerazirer.desktop");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(testing::namesIn(entries), kept);
  EXPECT_EQ(testing::namesIn(icons), std::vector<std::string>{"ze.rerazirer.png"});
  EXPECT_EQ(platform::readFile(dir_ / "elsewhere"), "kept");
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
