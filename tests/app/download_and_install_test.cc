// The whole path of a package: downloaded over HTTPS from a loopback server, verified, and
// installed from its disk image into an applications folder, as the installer window runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "checks/package_verification.h"
#include "download/package_download.h"
#include "install/install_paths.h"
#include "install/native_installer.h"
#include "platform/files/files.h"
#include "platform/text/json.h"
#include "telemetry/identity_error.h"
#include "telemetry/telemetry_identity.h"
#include "tests/install/install_fixture.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Each test gets a disk image holding one signed bundle, a private cache, an applications folder
// and a folder for the HTTPS server, all below the InstallFixture's folders.
class DownloadAndInstall : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    fs::create_directories(dir_ / "volume");
    signedBundle(dir_ / "volume/Kiv Office.app");
    testing::makeDiskImage(dir_ / "volume", image());
    fs::create_directories(cache());
    // owner_all replaces the mode with 0700, so only the owner can use the cache.
    fs::permissions(cache(), fs::perms::owner_all);
    fs::create_directories(parent());
    fs::create_directories(dir_ / "server");
  }

  fs::path image() const { return dir_ / "served.dmg"; }
  fs::path cache() const { return home() / "Library/Caches/ze.rerazirer.installer"; }
  // Install target for the first two tests; it must stay empty when a package is refused.
  fs::path parent() const { return dir_ / "Applications"; }

  // One start of the download, served on the main loop until its completion arrives.
  DownloadResult download(PackageDownload& downloader) {
    // Set only by the completion handler; runMainLoopUntil polls it, so the download's callbacks
    // must arrive on the main loop.
    std::optional<DownloadResult> result;
    // Progress values are ignored; only the final DownloadResult, a path or an exception_ptr, is
    // kept.
    downloader.start([](double) {}, [&](DownloadResult r) { result = std::move(r); });
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
    // Without a completion the EXPECT above has already failed, and an exception_ptr holding "no
    // completion" is returned so the callers' holds_alternative checks fail cleanly.
    return result.value_or(std::make_exception_ptr(std::runtime_error("no completion")));
  }
};

TEST_F(DownloadAndInstall, ResumedDownloadIsVerifiedAndInstalled) {
  const InstallConfiguration configuration = testing::configurationFor(image());
  // Every offset below is a third of this size: with a 3000-byte image the first connection stops
  // after 1000 bytes and the retry asks for "bytes=1000-".
  const auto size = static_cast<uint64_t>(fs::file_size(image()));
  testing::HttpsTestServer server(dir_ / "server");
  int served = 0;
  server.respond([&](const testing::RecordedRequest& request) {
    auto response = testing::HttpsTestServer::servingFileRanges(image(), request);
    if (served++ == 0) response.dropAfter = size / 3;  // the first connection breaks
    return response;
  });
  PackageDownload downloader(configuration, cache(), [&] { return server.sessionConfiguration(); });

  DownloadResult first = download(downloader);
  // The broken connection ends the first start with an error whose visible text is the network
  // failure's message.
  ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(first));
  EXPECT_EQ(userVisibleText(std::get<std::exception_ptr>(first)),
            InstallerFailure::fromKey("network").message());
  // Exactly the bytes received before the drop stay in the partial file, which is what lets the
  // next start resume.
  EXPECT_EQ(fs::file_size(downloader.partialFile()), size / 3);

  // The same downloader starts again; its request must carry a Range from the kept length, and the
  // result is the finished package path.
  DownloadResult second = download(downloader);
  ASSERT_TRUE(std::holds_alternative<fs::path>(second));
  const fs::path dmg = std::get<fs::path>(second);
  EXPECT_EQ(dmg, downloader.packageFile());
  EXPECT_EQ(server.requests().at(1).headerField("Range"),
            "bytes=" + std::to_string(size / 3) + "-");

  // verifyDownload throws on any mismatch, so reaching the install means the resumed file matches
  // the configuration.
  verifyDownload(configuration, dmg);
  // The callback given to install answers false for every string; only the installed bundle's path
  // is kept.
  const fs::path installed =
      NativeInstaller::install(dmg, parent(), configuration, [](const std::string&) {
        return false;
      }).bundle;
  downloader.discard();

  EXPECT_EQ(installed, parent() / "Kiv Office.app");
  EXPECT_EQ(platform::readFile(installed / "Contents/Info.plist"),
            platform::readFile(dir_ / "volume/Kiv Office.app/Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(downloader.packageFile()));
  EXPECT_FALSE(fs::exists(downloader.partialFile()));
  EXPECT_TRUE(fs::is_empty(tmp()));  // no work folder or mount left behind
  for (const auto& item : fs::directory_iterator(parent()))
    EXPECT_EQ(item.path().filename(), "Kiv Office.app");  // no staged copy left
}

TEST_F(DownloadAndInstall, TamperedDownloadIsRefusedBeforeAnythingIsMounted) {
  const InstallConfiguration configuration = testing::configurationFor(image());
  std::string bytes = platform::readFile(image());
  bytes[bytes.size() / 2] ^= 0x01;  // same size, one bit off
  testing::HttpsTestServer server(dir_ / "server");
  server.respond([&](const testing::RecordedRequest& request) {
    // The altered bytes are served with ranges honoured, so the download itself completes.
    return testing::HttpsTestServer::servingRanges(bytes, request);
  });
  PackageDownload downloader(configuration, cache(), [&] { return server.sessionConfiguration(); });

  DownloadResult result = download(downloader);
  // The download does not check the digest: the altered file arrives as an ordinary package path.
  ASSERT_TRUE(std::holds_alternative<fs::path>(result));
  const fs::path dmg = std::get<fs::path>(result);
  // Both verifyDownload and install must refuse with invalidPackage, and the empty applications
  // folder and tmp() below show the install stopped before any copy or mount.
  EXPECT_EQ(testing::failureKey([&] { verifyDownload(configuration, dmg); }, {"invalidPackage"}),
            "invalidPackage");
  EXPECT_EQ(testing::failureKey(
                [&] {
                  NativeInstaller::install(dmg, parent(), configuration,
                                           [](const std::string&) { return false; });
                },
                {"invalidPackage"}),
            "invalidPackage");
  EXPECT_TRUE(fs::is_empty(parent()));
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// With HOME behind the system's link (/home -> /var/home), the cache, the applications folder
// below home, the credentials folder and the telemetry folder are all used as they are; a link
// planted below home is still refused.
TEST_F(DownloadAndInstall, HomeBehindTheSystemsLinkDownloadsAndInstalls) {
  if (::geteuid() != 0) GTEST_SKIP() << "the system's links lie in folders of root";
  fs::create_directories(dir_ / "var/home/user");
  // A relative link: dir_/linked resolves to dir_/var/home, so HOME dir_/linked/user is reached
  // only through the link.
  fs::create_directory_symlink("var/home", dir_ / "linked");
  const fs::path home = dir_ / "linked/user";
  ::setenv("HOME", home.c_str(), 1);
  const fs::path applications = home / "Applications";
  fs::create_directories(applications);
  const fs::path credentials = home / "Library/Application Support/Kiv Office/credentials";
  // A leftover credential; after the install this folder must be gone.
  testing::writeText(credentials / "kiv-office.refresh-token", "stale");
  const InstallConfiguration configuration = testing::configurationFor(image());
  testing::HttpsTestServer server(dir_ / "server");
  server.respond([&](const testing::RecordedRequest& request) {
    return testing::HttpsTestServer::servingFileRanges(image(), request);
  });
  const fs::path cache = home / "Library/Caches/ze.rerazirer.installer";
  fs::create_directories(cache);
  PackageDownload downloader(configuration, cache, [&] { return server.sessionConfiguration(); });

  DownloadResult result = download(downloader);
  ASSERT_TRUE(std::holds_alternative<fs::path>(result))
      << userVisibleText(std::get<std::exception_ptr>(result));
  const NativeInstaller::Installation installed =
      NativeInstaller::install(std::get<fs::path>(result), applications, configuration,
                               [](const std::string&) { return false; });
  EXPECT_EQ(installed.bundle, applications / "Kiv Office.app");
  EXPECT_TRUE(installed.unfinished.empty());
  EXPECT_FALSE(fs::exists(credentials));
  EXPECT_NO_THROW(
      TelemetryIdentity::load(home / "Library/Application Support/Kiv Office/Attribution"));

  // A link planted below home: refused by every one of them.
  fs::create_directories(dir_ / "elsewhere");
  // This link lies below home instead of above it, so path checks, telemetry and download must
  // each refuse it.
  fs::create_directory_symlink(dir_ / "elsewhere", home / "Planted");
  EXPECT_EQ(testing::failureKey([&] { InstallPaths::target(home / "Planted", "Kiv Office"); },
                                testing::kInstallKeys),
            "diskPermission");
  EXPECT_THROW(TelemetryIdentity::load(home / "Planted/Attribution"), IdentityError);
  // A downloader whose cache folder is the planted link fails at its first start with the
  // invalidPath message.
  PackageDownload planted(configuration, home / "Planted",
                          [&] { return server.sessionConfiguration(); });
  DownloadResult refused = download(planted);
  ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(refused));
  EXPECT_EQ(userVisibleText(std::get<std::exception_ptr>(refused)),
            InstallerFailure::fromKey("invalidPath").message());
}

}  // namespace
}  // namespace kiv
