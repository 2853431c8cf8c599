// Opening an installed application: through its desktop entry as the desktop does, or with the
// bundle's program started directly, detached, once; every way it cannot be started is an error
// the user can read.
#include "ui/application_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "config/installer_failure.h"
#include "install/desktop_entry.h"
#include "platform/desktop/gui.h"
#include "platform/files/files.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class ApplicationOpener : public ::testing::Test {
 protected:
  fs::path bundle() const { return folder_.path() / "Kiv Office.app"; }
  fs::path marker() const { return folder_.path() / "ran"; }

  // Builds a minimal bundle: an Info.plist wrapping the given entry XML and, for a non-empty
  // program, Contents/MacOS/kiv-office with the given mode.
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
    // Any std::exception is turned into userVisibleText, so each case compares exactly what the
    // user would read.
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
  // The script writes to a temporary name and then renames it, so the marker appears only once it
  // is complete and the wait loop cannot read it half-written.
  EXPECT_EQ(open(), "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(marker()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Expected results: standard input is /dev/null, field 6 of /proc/$$/stat (the session id)
  // equals the program's own pid so it leads its session, and its working folder is /.
  EXPECT_EQ(platform::readFile(marker()), "/dev/null\nleader\n/\n");
}

TEST_F(ApplicationOpener, EveryUnstartableBundleIsAnError) {
  // Plist entries that cannot name a program inside the bundle must produce exactly this message.
  const std::string invalid = InstallerFailure::fromKey("invalidPackage").message();
  const std::string program = "#!/bin/sh\nexit 0\n";
  struct Case {
    const char* why;
    std::string entry;
    std::string program;
    fs::perms mode;
    std::string expected;  // the text, or "" for "any non-empty text"
  };
  // A bad entry gives the invalidPackage text. A missing, non-executable or broken-ELF program
  // only needs some non-empty text.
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
    // Each case starts from an empty bundle, so no program left over from an earlier case can be
    // started.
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
  // A file that is not a property list at all only needs to produce some non-empty message.
  testing::writeText(bundle() / "Contents/Info.plist", "not a property list");
  EXPECT_NE(open(), "") << "a damaged Info.plist";
}

// The entry written for the installed bundle, launched through GIO on the main thread.
class DesktopEntryOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written desktop entries are redirected into the temporary folder. TearDown restores or
    // unsets the previous value, because environment changes outlast the test.
    if (const char* data = std::getenv("XDG_DATA_HOME")) savedDataHome_ = data;
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
  }
  void TearDown() override {
    if (savedDataHome_)
      ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  // A bundle whose program writes what it was started with to the marker.
  fs::path writeBundle(const fs::path& folder) {
    const fs::path bundle = folder / "Kiv Office.app";
    testing::writeText(bundle / "Contents/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleExecutable</key><string>kiv office</string></dict></plist>\n");
    // The program name contains a space, so the entry has to quote it for the launch to find the
    // right file.
    const fs::path program = bundle / "Contents/MacOS/kiv office";
    testing::writeText(
        program,
        "#!/bin/sh\n{ echo \"$0\"; echo \"$GIO_LAUNCHED_DESKTOP_FILE\"; "
        "[ -n \"$DESKTOP_STARTUP_ID$XDG_ACTIVATION_TOKEN\" ] && echo notified; "
        "readlink /proc/$$/fd/0; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leader; "
        "pwd; } > '" +
            marker().string() + ".tmp' && mv '" + marker().string() + ".tmp' '" +
            marker().string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    return bundle;
  }
  fs::path marker() const { return folder_.path() / "ran"; }
  std::string waitForMarker() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(marker()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Returns "" when no marker appeared, so a failed launch shows up as a mismatch instead of a
    // read of a missing file.
    return fs::exists(marker()) ? platform::readFile(marker()) : "";
  }

  testing::TemporaryDirectory folder_;
  std::optional<std::string> savedDataHome_;
};

TEST_F(DesktopEntryOpener, LaunchesTheBundlesProgramThroughItsEntryWithStartupNotification) {
  ASSERT_TRUE(platform::openDisplay()) << "startup notification needs a display (xvfb-run)";
  // No "%" here: GIO looks for the program before it turns "%%" back into "%", so such a path
  // has no usable entry and the window starts it directly.
  const fs::path bundle = writeBundle(folder_.path() / "odd \"$`\\ 'folder'");
  DesktopEntry::write(bundle, testing::productionConfiguration());
  std::optional<platform::DesktopApplication> entry = desktopEntryFor(bundle, "ze.rerazirer");
  ASSERT_TRUE(entry);
  const fs::path program = bundle / "Contents/MacOS/kiv office";
  // The entry must name the bundle's own program. Launching it must run exactly that path, with
  // the entry's location in GIO_LAUNCHED_DESKTOP_FILE.
  EXPECT_EQ(entry->executable(), program);
  entry->launch();
  // "notified" shows a startup id or activation token reached the program. The remaining lines
  // match the direct start: /dev/null, its own session, and the root folder.
  EXPECT_EQ(waitForMarker(), program.string() + "\n" +
                                 DesktopEntry::location("ze.rerazirer").string() +
                                 "\nnotified\n/dev/null\nleader\n/\n");
}

// desktopEntryFor yields an entry only when one was written for that app id, it starts this bundle
// rather than another copy, and its TryExec program still exists.
TEST_F(DesktopEntryOpener, NoEntryForAnotherCopyAMissingEntryOrAMissingProgram) {
  const fs::path bundle = writeBundle(folder_.path() / "Applications");
  const fs::path copy = writeBundle(folder_.path() / "Elsewhere");
  EXPECT_FALSE(desktopEntryFor(bundle, "ze.rerazirer")) << "nothing written yet";
  DesktopEntry::write(bundle, testing::productionConfiguration());
  EXPECT_TRUE(desktopEntryFor(bundle, "ze.rerazirer"));
  EXPECT_FALSE(desktopEntryFor(copy, "ze.rerazirer")) << "the entry starts another copy";
  EXPECT_FALSE(desktopEntryFor(bundle, "ze.rerazirer.staging")) << "another product's entry";
  fs::remove(bundle / "Contents/MacOS/kiv office");
  EXPECT_FALSE(desktopEntryFor(bundle, "ze.rerazirer")) << "TryExec finds no program";
}

}  // namespace
}  // namespace kiv
