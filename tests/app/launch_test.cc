/*
 * Runs the built installer as a child process from a fresh copy of its bundle, with HOME pointed
 * at an empty folder, and checks its exit status, standard output and standard error. Without a
 * display the program writes each alert to standard error as a heading line followed by a text
 * line, which alert() rebuilds from the English catalog for comparison. Tests damage the copied
 * configuration or catalog, or set up the cache folder with wrong permissions, links or a held
 * lock, then check which alert appears and what is left in home. Tests that need root or a display
 * skip themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "app/bootstrap_application.h"
#include "locale/installer_locale.h"
#include "locale/localized.h"
#include "platform/text/json.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/program_result.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using platform::Json;

// Loaded once from the source tree rather than from the bundle copy, so tests that damage the
// copied catalog still compare against the intact texts.
const Catalog& englishCatalog() {
  static const Catalog catalog =
      InstallerLocale::loadCatalog(fs::path(KIV_SOURCE_DIR) / "resources/installer-locales.json");
  return catalog;
}

std::string english(const char* key) {
  return lookup(englishCatalog(), "en", key);
}

// A copy of the built installer bundle with its own resources, and an empty home folder.
class LaunchTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Each test gets its own recursive copy of the built bundle, so damage done to its resources
    // stays within that test.
    fs::copy(KIV_BUNDLE_DIR, bundle(), fs::copy_options::recursive);
    fs::create_directories(home());
    // The production sample replaces the bundle's own configuration;
    // BundledConfigurationStartsThisBuild copies the shipped one back.
    writeConfiguration(testing::productionConfigurationJson());
  }

  fs::path bundle() const { return folder_ / "Kiv Office Installer.app"; }
  fs::path resources() const { return bundle() / "Contents/Resources"; }
  fs::path home() const { return folder_ / "home"; }
  // The folder name is the app id plus ".installer": cache("a.b") gives
  // home()/Library/Caches/a.b.installer, so different app ids never share a lock file.
  fs::path cache(const std::string& appId = "ze.rerazirer") const {
    return home() / "Library/Caches" / (appId + ".installer");
  }

  void writeConfiguration(const Json& document) const {
    testing::writeText(resources() / "configuration.json", document.dump(2));
  }

  testing::ProgramResult launch(std::vector<std::string> arguments = {},
                                const std::string& language = "en_US") const {
    // The executable path goes first, as argv[0]; LANGUAGE selects the interface language.
    arguments.insert(arguments.begin(),
                     (bundle() / "Contents/MacOS/kiv-office-installer").string());
    // No DISPLAY: alerts go to standard error and no window can open.
    return testing::runProgram(
        arguments, {{"HOME", home().string()}, {"LANG", "C.UTF-8"}, {"LANGUAGE", language}});
  }

  // Rebuilds the alert as written without a display, heading then text, each ending in a newline:
  // alert("x") is english("incomplete") + "\nx\n".
  static std::string alert(const std::string& text) {
    return english("incomplete") + "\n" + text + "\n";
  }

 protected:
  testing::TemporaryDirectory folder_;
};

TEST_F(LaunchTest, SelfTestPrintsOneLineReportAndCreatesNothing) {
  testing::ProgramResult result = launch({"--self-test"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  // Exactly one newline, and it is the last character, so the report is a single line of JSON.
  ASSERT_EQ(std::count(result.standardOutput.begin(), result.standardOutput.end(), '\n'), 1);
  EXPECT_EQ(result.standardOutput.back(), '\n');
  Json report = Json::parse(result.standardOutput);
  EXPECT_EQ(report, (Json{{"environment", "production"},
                          {"appId", "ze.rerazirer"},
                          {"arch", "arm64"},
                          {"productVersion", "1.4.2"},
                          {"buildNumber", 317},
                          {"credentialPresent", false},
                          {"preview", false},
                          {"language", "en"},
                          {"installLabel", english("install")}}));
  // A self-test must not create a cache, a lock or any other file in home.
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(LaunchTest, BundledConfigurationStartsThisBuild) {
  // Overwrites the sample written by SetUp with the configuration shipped in the build, so the
  // shipped file goes through the same checks.
  fs::copy_file(fs::path(KIV_BUNDLE_DIR) / "Contents/Resources/configuration.json",
                resources() / "configuration.json", fs::copy_options::overwrite_existing);
  testing::ProgramResult result = launch({"--self-test"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  ASSERT_FALSE(result.standardOutput.empty());
  EXPECT_EQ(Json::parse(result.standardOutput)["environment"], "production");
}

TEST_F(LaunchTest, SelfTestReportsStagingCredentialAndLanguage) {
  writeConfiguration(testing::stagingConfigurationJson());
  testing::ProgramResult result = launch({"--self-test"}, "de_DE");
  ASSERT_EQ(result.exitStatus, 0);
  Json report = Json::parse(result.standardOutput);
  EXPECT_EQ(report["credentialPresent"], true);
  EXPECT_EQ(report["appId"], "ze.rerazirer.staging");
  EXPECT_EQ(report["language"], "de");
  EXPECT_EQ(report["installLabel"], lookup(englishCatalog(), "de", "install"));
  // Besides the flag, no run of 32 'T' characters may appear anywhere in the output.
  EXPECT_EQ(result.standardOutput.find(std::string(32, 'T')), std::string::npos);
}

TEST_F(LaunchTest, InvalidConfigurationShowsTheAlertAndPrintsNothing) {
  Json document = testing::productionConfigurationJson();
  document["teamId"] = "SOMEONEELSE";
  writeConfiguration(document);
  testing::ProgramResult result = launch({"--self-test"});
  // A failure is told by the status too, not only by the alert.
  EXPECT_EQ(result.exitStatus, BootstrapApplication::kExitLaunchFailed);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, alert(english("invalidPackage")));
}

TEST_F(LaunchTest, DamagedBundlesShowTheirAlert) {
  struct Case {
    const char* why;
    std::function<void(LaunchTest&)> damage;
    std::string text;  // empty: the platform's description, checked for being non-empty
  };
  const std::string invalidPackage = english("invalidPackage");
  // When the catalog is gone the program falls back to built-in texts; when the configuration
  // cannot be read or decoded, the detail is the platform's own wording.
  Case cases[] = {
      {"no configuration", [](LaunchTest& t) { fs::remove(t.resources() / "configuration.json"); },
       invalidPackage},
      {"catalog without install",
       [](LaunchTest& t) {
         // A catalog lacking "install" still makes the launch fail, but its own invalidPackage
         // text is the one shown.
         testing::writeText(t.resources() / "installer-locales.json",
                            R"({"en": {"incomplete": "Installation incomplete",
                                       "invalidPackage": "Damaged."}})");
       },
       "Damaged."},
      {"no catalog (fallback texts)",
       [](LaunchTest& t) { fs::remove(t.resources() / "installer-locales.json"); },
       "Invalid installer. Please download it again."},
      {"configuration unreadable",
       [](LaunchTest& t) {
         fs::remove(t.resources() / "configuration.json");
         // A folder where the file should be: the name exists but cannot be read as a file, so the
         // text comes from the platform.
         fs::create_directory(t.resources() / "configuration.json");
       },
       ""},
      {"configuration not decodable",
       [](LaunchTest& t) {
         Json document = testing::productionConfigurationJson();
         // Valid JSON without downloadToken fails at decoding rather than at reading.
         document.erase("downloadToken");
         t.writeConfiguration(document);
       },
       ""},
  };
  for (Case& c : cases) {
    // Ends the current folder's lifetime and builds a new one in place; SetUp then copies the
    // bundle again, so damage from one case never reaches the next.
    folder_.~TemporaryDirectory();
    new (&folder_) testing::TemporaryDirectory();
    SetUp();
    c.damage(*this);
    // The self-test and the normal start must each fail the same way for every damage.
    for (auto arguments : {std::vector<std::string>{"--self-test"}, std::vector<std::string>{}}) {
      testing::ProgramResult result = launch(arguments);
      EXPECT_EQ(result.exitStatus, BootstrapApplication::kExitLaunchFailed) << c.why;
      EXPECT_EQ(result.standardOutput, "") << c.why;
      // Written literally because in the no-catalog case there is no catalog to take it from, and
      // the fallback heading must match as well.
      std::string heading = "Installation incomplete\n";
      ASSERT_TRUE(result.standardError.starts_with(heading)) << c.why << result.standardError;
      std::string text = result.standardError.substr(heading.size());
      // Only the platform's description is unknown here; more than two characters, newline
      // included, shows that some text follows the heading.
      if (c.text.empty())
        EXPECT_GT(text.size(), 2u) << c.why;
      else
        EXPECT_EQ(text, c.text + "\n") << c.why;
      // A launch that fails on its bundle must not have created the cache in home.
      EXPECT_TRUE(fs::is_empty(home())) << c.why;
    }
  }
}

TEST_F(LaunchTest, CacheDirectoryIsPrivateAndLocked) {
  fs::create_directories(cache());
  // Starts the cache too open; the launch must tighten it to 0700 and create the lock as 0600.
  fs::permissions(cache(), fs::perms(0755));
  testing::ProgramResult result = launch();
  // Without a display the window cannot open: a failed launch.
  EXPECT_EQ(result.exitStatus, BootstrapApplication::kExitLaunchFailed);
  EXPECT_EQ(testing::permissionsOf(cache()), 0700u);
  EXPECT_EQ(testing::permissionsOf(cache() / "installer.lock"), 0600u);
  // It got past the lock: without a display it cannot open its window.
  EXPECT_EQ(result.standardError.find(english("busy")), std::string::npos);
}

TEST_F(LaunchTest, UncreatableCacheDirectoryShowsThePlatformError) {
  // A file named Library stops the cache folders from being created, so the alert carries the
  // platform's error.
  testing::writeText(home() / "Library", "a file where a folder should be");
  testing::ProgramResult result = launch();
  // The first 24 characters of alert("") are the heading line: 23 characters of "Installation
  // incomplete" plus its newline; the size check then requires a detail after it.
  EXPECT_TRUE(result.standardError.starts_with(alert("").substr(0, 24)));
  EXPECT_GT(result.standardError.size(), english("incomplete").size() + 3);
}

// The platform's error in the interface language: the catalog's sentence with glibc's words, or
// the sentence alone where glibc has none, as for Arabic (the name isolated in the right-to-left
// sentence).
TEST_F(LaunchTest, ThePlatformErrorIsSaidInTheInterfaceLanguage) {
  testing::writeText(home() / "Library", "a file where a folder should be");
  struct Case {
    const char* language;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"en", "The file “Caches” couldn’t be created: Not a directory"},
      {"de", "Die Datei „Caches“ konnte nicht erstellt werden: Ist kein Verzeichnis"},
      {"ar", "تعذّر إنشاء الملف «\u2068Caches\u2069»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string text = launch({}, c.language).standardError;
    // Everything after the first newline is the detail; the heading is not compared here.
    const size_t line = text.find('\n');
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_EQ(text.substr(line + 1), c.detail + "\n");
  }
}

TEST_F(LaunchTest, SymbolicLinksInTheCachePathAreRefused) {
  fs::create_directories(folder_ / "elsewhere");
  fs::create_directories(cache().parent_path());
  fs::create_directory_symlink(folder_ / "elsewhere", cache());
  EXPECT_EQ(launch().standardError, alert(english("invalidPath")));

  fs::remove(cache());
  fs::create_directories(cache());
  // Now only the lock file is a link, pointing at a file that does not exist; the launch reports
  // busy and must not create the link's target.
  fs::create_symlink(folder_ / "elsewhere/lock", cache() / "installer.lock");
  const testing::ProgramResult busy = launch();
  EXPECT_EQ(busy.standardError, alert(english("busy")));
  EXPECT_EQ(busy.exitStatus, BootstrapApplication::kExitLaunchFailed);
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere/lock"));
}

// Links above the home folder are the system's layout where only root can change them: /home ->
// /var/home on image-based systems, an automounted home that is itself a link. Below the home
// folder, or in a folder someone else may write, a link is still refused.
TEST_F(LaunchTest, HomeBehindTheSystemsLinksStartsAndLinksPlantedBelowItAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "the system's links lie in folders of root";
  struct Case {
    const char* why;
    std::function<fs::path()> layout;  // makes the layout, returns HOME
    bool starts;
  };
  const fs::path root = folder_ / "system";
  const Case cases[] = {
      {"/home is a link to /var/home",
       [&] {
         fs::create_directories(root / "var/home/user");
         fs::create_directory_symlink("var/home", root / "home");
         return root / "home/user";
       },
       true},
      {"the home folder itself is a link",
       [&] {
         fs::create_directories(root / "net/user");
         fs::create_directories(root / "auto");
         fs::create_directory_symlink(root / "net/user", root / "auto/user");
         return root / "auto/user";
       },
       true},
      {"a link above home in a folder everyone may write",
       [&] {
         fs::create_directories(root / "var/home/user");
         fs::create_directories(root / "shared");
         // Mode 0777 lets anyone change this link, so unlike the first two cases it is refused.
         fs::permissions(root / "shared", fs::perms(0777));
         fs::create_directory_symlink(root / "var/home", root / "shared/home");
         return root / "shared/home/user";
       },
       false},
      {"a link planted below home",
       [&] {
         fs::create_directories(root / "home/user");
         fs::create_directories(root / "elsewhere");
         // Library below home is a link, so the cache path passes through a link below home.
         fs::create_directory_symlink(root / "elsewhere", root / "home/user/Library");
         return root / "home/user";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(root);
    const fs::path home = c.layout();
    const std::string text =
        testing::runProgram({(bundle() / "Contents/MacOS/kiv-office-installer").string()},
                            {{"HOME", home.string()}, {"LANG", "C.UTF-8"}})
            .standardError;
    // Starting cases must not print invalidPath; refused cases must.
    EXPECT_EQ(text.find(english("invalidPath")) == std::string::npos, c.starts) << text;
    // canonical resolves the links, so the lock is looked for where it really lands, e.g. under
    // root/var/home/user in the first case.
    const fs::path lock =
        fs::canonical(home) / "Library/Caches/ze.rerazirer.installer/installer.lock";
    EXPECT_EQ(fs::exists(lock), c.starts);
  }
}

TEST_F(LaunchTest, SecondInstallerForTheSameProductIsBusy) {
  fs::create_directories(cache());
  // Holds an exclusive flock on the lock file as a running installer would; it stays held until
  // the close below.
  int held = ::open((cache() / "installer.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(launch().standardError, alert(english("busy")));

  // Another product has its own cache directory and lock.
  writeConfiguration(testing::stagingConfigurationJson());
  testing::ProgramResult other = launch();
  EXPECT_EQ(other.standardError.find(english("busy")), std::string::npos);
  // The staging configuration gets its own cache folder, so the held lock does not block it.
  EXPECT_TRUE(fs::exists(cache("ze.rerazirer.staging") / "installer.lock"));
  ::close(held);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Whether the process has a handler for the signal (its SigCgt mask in /proc).
bool catches(pid_t pid, int signal) {
  // Reads /proc/<pid>/status; if it cannot be opened or has no SigCgt line, the answer is false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The mask is hexadecimal after the 7-character "SigCgt:" prefix, with signal n at bit n-1:
    // SIGTERM, 15, is bit 14.
    if (line.starts_with("SigCgt:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

TEST_F(LaunchTest, QuitRequestEndsAnIdleInstaller) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  std::string executable = (bundle() / "Contents/MacOS/kiv-office-installer").string();
  std::vector<std::string> environment = {"HOME=" + home().string(), "LANG=C.UTF-8", "LANGUAGE=en",
                                          std::string("DISPLAY=") + display};
  if (const char* authority = std::getenv("XAUTHORITY"))
    environment.push_back(std::string("XAUTHORITY=") + authority);
  for (std::string& setting : testing::runSettings()) environment.push_back(std::move(setting));
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {executable.data(), nullptr};
  pid_t pid = 0;
  // No file actions or attributes; the child gets the environment built above instead of the
  // test's own.
  ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  // The window is up and quit requests are handled once SIGTERM has a handler.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms; the same 20-second deadline then also bounds the wait for the exit below.
  while (!catches(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(catches(pid, SIGTERM));
  ::kill(pid, SIGTERM);

  int status = 0;
  pid_t ended = 0;
  // With WNOHANG waitpid returns 0 while the child still runs, so the loop ends on exit or at the
  // deadline.
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A child still running at the deadline is killed and reaped so no process outlives the test;
  // the next assertion then fails because ended is still 0.
  if (ended == 0) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
  ASSERT_EQ(ended, pid);
  // The quit request must end the program normally with status 0, not through the signal itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kiv
