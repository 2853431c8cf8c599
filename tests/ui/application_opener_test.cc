// Opening an installed application: the bundle's program is started detached, once, and every
// way it cannot be started is an error the user can read.
#include "ui/application_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "config/installer_failure.h"
#include "platform/files.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class ApplicationOpener : public ::testing::Test {
 protected:
  fs::path bundle() const { return folder_.path() / "Kiv Office.app"; }
  fs::path marker() const { return folder_.path() / "ran"; }

  void writeBundle(const std::string& executableEntry, const std::string& program,
                   fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(bundle() / "Contents/MacOS");
    testing::writeText(bundle() / "Contents/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                           executableEntry + "</dict></plist>\n");
    if (!program.empty()) {
      testing::writeText(bundle() / "Contents/MacOS/kiv-office", program);
      fs::permissions(bundle() / "Contents/MacOS/kiv-office", mode);
    }
  }

  // The failure text, or "" when the bundle was opened.
  std::string open() {
    try {
      openApplicationBundle(bundle());
      return "";
    } catch (const std::exception& error) {
      return userVisibleText(error);
    }
  }

  testing::TemporaryDirectory folder_;
};

TEST_F(ApplicationOpener, StartsTheProgramDetachedInASessionOfItsOwn) {
  // The program notes its standard input, whether it leads its own session, and its folder.
  writeBundle("<key>CFBundleExecutable</key><string>kiv-office</string>",
              "#!/bin/sh\n{ readlink /proc/$$/fd/0; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] "
              "&& echo leader; pwd; } > '" +
                  marker().string() + ".tmp' && mv '" + marker().string() + ".tmp' '" +
                  marker().string() + "'\n");
  EXPECT_EQ(open(), "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(marker()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(platform::readFile(marker()), "/dev/null\nleader\n/\n");
}

TEST_F(ApplicationOpener, EveryUnstartableBundleIsAnError) {
  const std::string invalid = InstallerFailure::fromKey("invalidPackage").message();
  const std::string program = "#!/bin/sh\nexit 0\n";
  struct Case {
    const char* why;
    std::string entry;
    std::string program;
    fs::perms mode;
    std::string expected;  // the text, or "" for "any non-empty text"
  };
  const Case cases[] = {
      {"no CFBundleExecutable", "", program, fs::perms::owner_all, invalid},
      {"not a string", "<key>CFBundleExecutable</key><integer>1</integer>", program,
       fs::perms::owner_all, invalid},
      {"a path out of the bundle", "<key>CFBundleExecutable</key><string>../x</string>", program,
       fs::perms::owner_all, invalid},
      {"the folder itself", "<key>CFBundleExecutable</key><string>..</string>", program,
       fs::perms::owner_all, invalid},
      {"missing program", "<key>CFBundleExecutable</key><string>absent</string>", program,
       fs::perms::owner_all, ""},
      {"not executable", "<key>CFBundleExecutable</key><string>kiv-office</string>", program,
       fs::perms::owner_read | fs::perms::owner_write, ""},
      {"not a program", "<key>CFBundleExecutable</key><string>kiv-office</string>",
       std::string("\x7f"
                   "ELF broken"),
       fs::perms::owner_all, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(bundle());
    writeBundle(c.entry, c.program, c.mode);
    const std::string text = open();
    if (c.expected.empty())
      EXPECT_NE(text, "");
    else
      EXPECT_EQ(text, c.expected);
  }
  fs::remove_all(bundle());
  fs::create_directories(bundle() / "Contents");
  testing::writeText(bundle() / "Contents/Info.plist", "not a property list");
  EXPECT_NE(open(), "") << "a damaged Info.plist";
}

}  // namespace
}  // namespace kiv
