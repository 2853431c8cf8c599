/*
 * Exercises the codesign, spctl, lipo and kiv-sign programs in KIV_TOOLS_DIR. CodeSignature cases
 * build bundles through the InstallFixture helpers (signedBundle, writeBundle, signBundle with
 * identity_) and alter them. They then require the strict codesign check against the
 * identifier-and-team requirement and the spctl assessment to agree on accepting or refusing.
 * Where only strict rules are broken, a plain --verify must still pass, showing the seal itself
 * holds. Other cases swap files while hashing runs, using inotify and SIGSTOP, and check bounded
 * regular-only reads, certificate policy and anchor chaining. Lipo cases feed hand-built ELF,
 * Mach-O and fat headers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <fstream>

#include "platform/files/file_descriptor.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "tests/install/install_fixture.h"
#include "tests/support/child_process.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::toolProgram;
using testing::writeText;

// Keeps only the exit status and ignores the output, so every check below rests on zero versus
// non-zero.
int runTool(const std::string& name, const std::vector<std::string>& arguments) {
  return platform::runProcess(toolProgram(name), arguments).exitStatus;
}

// The leading '=' marks the argument as an inline requirement. Without it the argument names a
// file, as RequirementNamesIdentifierAndTeam shows by writing the text minus '=' to a file.
const std::string kRequirement =
    "=anchor apple generic and identifier \"ze.rerazirer\" and certificate "
    "leaf[subject.OU] = \"R7XW2KQ9LD\"";

// --deep and --strict add the link, permission and capability rules on top of the seal. Several
// tests compare this against a plain --verify run.
int codesign(const fs::path& bundle, const std::string& requirement = kRequirement) {
  return runTool("codesign", {"--verify", "--deep", "--strict", "-R", requirement, bundle});
}
// spctl takes no requirement, so it accepts any bundle validly signed under the anchor, whatever
// its identifier or team.
int spctl(const fs::path& bundle) {
  return runTool("spctl", {"--assess", "--type", "execute", bundle});
}

class CodeSignature : public testing::InstallFixture {};

TEST_F(CodeSignature, AnyChangeToTheBundleBreaksTheSignature) {
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> tamper;
  };
  // Every case except "untouched" changes bytes, modes, the set of entries or the signature
  // folder, and both tools must refuse it. Mode changes count because the seal records permissions
  // as well as contents.
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}},
      {"changed file",
       [](const fs::path& b) { writeText(b / "Contents/Resources/readme.txt", "changed\n"); }},
      {"added file", [](const fs::path& b) { writeText(b / "Contents/Resources/new", "x"); }},
      {"added empty folder", [](const fs::path& b) { fs::create_directory(b / "Contents/New"); }},
      {"removed file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/readme.txt"); }},
      {"executable bit dropped",
       [](const fs::path& b) {
         fs::permissions(b / "Contents/MacOS/kiv-office", fs::perms::owner_read);
       }},
      {"file made group-readable only",
       [](const fs::path& b) {
         fs::permissions(b / "Contents/Resources/readme.txt", fs::perms(0640));
       }},
      {"folder mode changed",
       [](const fs::path& b) { fs::permissions(b / "Contents/Resources", fs::perms(0700)); }},
      {"file added beside the signature",
       [](const fs::path& b) { writeText(b / "Contents/_Signature/extra", "x"); }},
      {"signature removed", [](const fs::path& b) { fs::remove_all(b / "Contents/_Signature"); }},
      {"link leaving the bundle",
       [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/Resources/l"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets its own folder named after its description, so no case sees another's
    // changes.
    fs::path bundle = signedBundle(dir_ / c.why / "Kiv Office.app");
    c.tamper(bundle);
    bool intact = std::string(c.why) == "untouched";
    EXPECT_EQ(codesign(bundle) == 0, intact);
    EXPECT_EQ(spctl(bundle) == 0, intact);
  }
}

TEST_F(CodeSignature, StrictCheckFollowsLinksThroughTheBundle) {
  struct Link {
    const char* at;
    const char* target;
  };
  struct Case {
    const char* why;
    std::vector<Link> links;
    bool inside;
  };
  // inside says whether every link, followed physically from where it sits with earlier links
  // resolved, stays within the bundle root. Dangling targets inside are accepted; loops and
  // absolute targets are not.
  const std::vector<Case> cases = {
      {"sibling", {{"Contents/l", "Resources/readme.txt"}}, true},
      {"up to the root", {{"Contents/l", ".."}}, true},
      {"through a link to a folder",
       {{"Contents/l", "Resources"}, {"Contents/m", "l/../MacOS"}},
       true},
      {"dangling inside", {{"Contents/l", "missing/file"}}, true},
      {"lexically outside", {{"Contents/l", "../../etc"}}, false},
      {"absolute", {{"Contents/l", "/etc/passwd"}}, false},
      {"chain leaving the root", {{"Contents/l", ".."}, {"Contents/esc", "l/../../etc"}}, false},
      {"link to an absolute link", {{"Contents/a", "/etc"}, {"Contents/b", "a"}}, false},
      {"nested chain",
       {{"Contents/Resources/up", "../.."}, {"Contents/x", "Resources/up/../etc"}},
       false},
      {"loop", {{"Contents/p", "q"}, {"Contents/q", "p"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path bundle = dir_ / c.why / "Kiv Office.app";
    testing::writeBundle(bundle, {.executableSource = KIV_SAMPLE_APP});
    // Links are created before signing, so the seal covers them. In "chain leaving the root",
    // Contents/l is "..", which is the bundle root, so l/../../etc reaches a folder two levels
    // above the bundle. Read lexically from Contents, the same text would stay inside at the
    // bundle's own etc.
    for (const Link& link : c.links) fs::create_symlink(link.target, bundle / link.at);
    testing::signBundle(bundle, identity_);
    EXPECT_EQ(codesign(bundle) == 0, c.inside);
    EXPECT_EQ(spctl(bundle) == 0, c.inside);
    // The signature itself is sound; only the strict link check refuses it.
    EXPECT_EQ(runTool("codesign", {"--verify", "-R", kRequirement, bundle}), 0);
  }
}

TEST_F(CodeSignature, StrictCheckRefusesUnsafePermissions) {
  struct Case {
    const char* why;
    const char* item;  // relative to the bundle
    unsigned mode;
    bool accepted;
  };
  // A case is accepted only when the item has no setuid or setgid bit and no group- or world-write
  // bit; owner-only and 0755 modes pass.
  const Case cases[] = {
      {"private file", "Contents/Resources/readme.txt", 0600, true},
      {"executable", "Contents/MacOS/kiv-office", 0755, true},
      {"setuid executable", "Contents/MacOS/kiv-office", 04755, false},
      {"setgid executable", "Contents/MacOS/kiv-office", 02755, false},
      {"group-writable file", "Contents/Resources/readme.txt", 0664, false},
      {"world-writable file", "Contents/Resources/readme.txt", 0646, false},
      {"group-writable folder", "Contents/Resources", 0775, false},
      {"world-writable folder", "Contents", 0757, false},
      {"setgid folder", "Contents/MacOS", 02755, false},
      {"world-writable bundle", "", 0777, false},
      // The signature's own items are changed after signing, as another user would.
      {"private manifest", "Contents/_Signature/manifest.json", 0600, true},
      {"group-writable manifest", "Contents/_Signature/manifest.json", 0664, false},
      {"world-writable signature", "Contents/_Signature/signature.der", 0646, false},
      {"group-writable signature folder", "Contents/_Signature", 0775, false},
      {"world-writable signature folder", "Contents/_Signature", 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path bundle = dir_ / c.why / "Kiv Office.app";
    testing::writeBundle(bundle, {.executableSource = KIV_SAMPLE_APP});
    // Signature items are changed after signing, because signing rewrites them with fixed modes.
    // Other items are changed before signing, so the odd mode is the one that gets sealed.
    const bool ofTheSignature = std::string(c.item).starts_with("Contents/_Signature");
    if (ofTheSignature) testing::signBundle(bundle, identity_);
    const fs::path item = bundle / c.item;
    ASSERT_EQ(::chmod(item.c_str(), c.mode), 0);
    struct stat info {};
    ASSERT_EQ(::stat(item.c_str(), &info), 0);
    // Stops the case if the exact mode did not stick, since the expectations would otherwise check
    // a different mode than the case names.
    ASSERT_EQ(info.st_mode & 07777, c.mode);  // some file systems drop setgid bits
    if (!ofTheSignature) testing::signBundle(bundle, identity_);
    EXPECT_EQ(codesign(bundle) == 0, c.accepted);
    EXPECT_EQ(spctl(bundle) == 0, c.accepted);
    // The modes are sealed as they are; only the strict check refuses them.
    EXPECT_EQ(runTool("codesign", {"--verify", "-R", kRequirement, bundle}), 0);
  }
}

TEST_F(CodeSignature, SigningToolWritesFixedModesWhateverTheUmask) {
  fs::path bundle = dir_ / "Kiv Office.app";
  testing::writeBundle(bundle, {.executableSource = KIV_SAMPLE_APP});
  // With umask 0 every mode the signing step requests is kept as is. The checks below therefore
  // see the modes it sets itself, not ones trimmed by a usual umask. The old mask is restored at
  // once.
  const mode_t saved = ::umask(0);
  testing::signBundle(bundle, identity_);
  ::umask(saved);
  EXPECT_EQ(testing::permissionsOf(bundle / "Contents/_Signature"), 0755u);
  EXPECT_EQ(testing::permissionsOf(bundle / "Contents/_Signature/manifest.json"), 0644u);
  EXPECT_EQ(testing::permissionsOf(bundle / "Contents/_Signature/signature.der"), 0644u);
  EXPECT_EQ(codesign(bundle), 0);
}

// Waits for the first open of a file (not a folder) in folder, as the watch reports it.
bool waitForFileOpen(int watch, std::chrono::milliseconds timeout) {
  // Polls in 100 ms slices, so the deadline is checked at least that often even when no event
  // arrives.
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The alignment lets records be read in place as inotify_event structures.
  alignas(inotify_event) char events[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, events, sizeof events);
    // Records vary in length: the fixed header plus len bytes of name, so at moves by both. A read
    // of zero or less skips the loop. Directory opens carry IN_ISDIR and are passed over.
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & IN_OPEN) != 0 && (event->mask & IN_ISDIR) == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

TEST_F(CodeSignature, ItemSwappedWhileTheFilesAreHashedIsRefused) {
  // Many files, so the last one is hashed well after the walk has listed it: at the first file
  // opened, the tool is stopped, the last file is swapped for one with the same bytes that
  // another user could write or reach through a link, and the tool goes on.
  fs::path bundle = dir_ / "Kiv Office.app";
  testing::writeBundle(bundle, {.executableSource = KIV_SAMPLE_APP});
  const fs::path resources = bundle / "Contents/Resources";
  const std::string block(1 << 20, 'b');
  // The names a100 to a195 sort before zz, and 96 MiB plus zz leaves the tool hashing long enough
  // for the swap to happen first.
  for (int i = 0; i < 96; ++i) writeText(resources / ("a" + std::to_string(100 + i)), block);
  writeText(resources / "zz", block);
  // Every resource is set to 0644 so the unswapped bundle passes the permission rules, and only a
  // swap can cause a refusal.
  for (const auto& entry : fs::directory_iterator(resources))
    fs::permissions(entry.path(), fs::perms(0644));
  testing::signBundle(bundle, identity_);
  // "outside" is a byte-for-byte copy of the resources, so a link to it reaches identical bytes;
  // "writable" holds zz's bytes with mode 0666.
  fs::copy(resources, dir_ / "outside");
  writeText(dir_ / "writable", block);
  fs::permissions(dir_ / "writable", fs::perms(0666));

  struct Case {
    const char* why;
    std::function<void()> swap, restore;
    bool accepted;
  };
  // Each swap keeps the hashed bytes identical. Each restore puts the original back, so the next
  // tool and case start from an intact signed bundle.
  const Case cases[] = {
      {"nothing swapped", [] {}, [] {}, true},
      {"file writable by all",
       [&] {
         fs::rename(resources / "zz", dir_ / "zz");
         fs::copy_file(dir_ / "writable", resources / "zz");
         // The mode is set explicitly so the new zz is writable by all, whatever mode the copy
         // received.
         fs::permissions(resources / "zz", fs::perms(0666));
       },
       [&] { fs::rename(dir_ / "zz", resources / "zz"); }, false},
      {"file swapped for a link",
       [&] {
         fs::rename(resources / "zz", dir_ / "zz");
         fs::create_symlink(dir_ / "outside/zz", resources / "zz");
       },
       [&] {
         fs::remove(resources / "zz");
         fs::rename(dir_ / "zz", resources / "zz");
       },
       false},
      {"folder swapped for a link",
       [&] {
         // The whole watched Resources folder moves aside, and a link to the outside copy takes
         // its place.
         fs::rename(resources, dir_ / "Resources");
         fs::create_directory_symlink(dir_ / "outside", resources);
       },
       [&] {
         fs::remove(resources);
         fs::rename(dir_ / "Resources", resources);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const std::string tool : {"codesign", "spctl"}) {
      SCOPED_TRACE(tool);
      // IN_NONBLOCK keeps reads from hanging once poll returns, and IN_CLOEXEC keeps the watch
      // descriptor out of the child tool.
      platform::FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
      // Watching Resources means the first file event comes when the tool starts reading
      // resources, before it reaches zz.
      ASSERT_GE(::inotify_add_watch(watch.get(), resources.c_str(), IN_OPEN), 0);
      std::vector<std::string> arguments = {"--assess", "--type", "execute", bundle};
      // This codesign run has no --deep, unlike the codesign helper above.
      if (tool == "codesign") arguments = {"--verify", "--strict", "-R", kRequirement, bundle};
      testing::ChildProcess verifier(toolProgram(tool), arguments);
      // After the first file open the tool is frozen with SIGSTOP, swapped under, and then resumed
      // with SIGCONT. The change therefore lands between the listing and the hashing of zz.
      ASSERT_TRUE(waitForFileOpen(watch.get(), std::chrono::seconds(20)));
      ::kill(verifier.pid(), SIGSTOP);
      c.swap();
      ::kill(verifier.pid(), SIGCONT);
      ASSERT_TRUE(verifier.waitForExit(std::chrono::seconds(60)));
      // Restoring before the status check leaves the bundle intact for the remaining runs even if
      // the expectation fails.
      c.restore();
      EXPECT_EQ(verifier.exitStatus() == 0, c.accepted);
    }
  }
}

TEST_F(CodeSignature, ListingDifferenceIsRefusedBeforeAnyFileIsHashed) {
  // Reading a 4 TiB sparse file could not finish within the deadline: a tool that compares the
  // listing with the manifest before it hashes refuses each of these at once.
  constexpr uintmax_t kHuge = uintmax_t{4} << 40;
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> tamper;
  };
  const Case cases[] = {
      {"sealed file swapped for a sparse one, same name and mode",
       [](const fs::path& b) {
         const fs::path file = b / "Contents/Resources/readme.txt";
         // The mode is saved and reapplied, so only the file's size and identity differ from what
         // was sealed.
         const auto mode = fs::status(file).permissions();
         fs::remove(file);
         writeText(file, "");
         fs::resize_file(file, kHuge);
         fs::permissions(file, mode);
       }},
      {"sealed file extended by a hole",
       [](const fs::path& b) { fs::resize_file(b / "Contents/Resources/readme.txt", kHuge); }},
      {"sparse file added",
       [](const fs::path& b) {
         writeText(b / "Contents/Resources/added", "");
         fs::resize_file(b / "Contents/Resources/added", kHuge);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path bundle = signedBundle(dir_ / c.why / "Kiv Office.app");
    c.tamper(bundle);
    for (const std::string tool : {"codesign", "spctl"}) {
      SCOPED_TRACE(tool);
      std::vector<std::string> arguments = {"--assess", "--type", "execute", bundle};
      if (tool == "codesign") arguments = {"--verify", "--strict", "-R", kRequirement, bundle};
      testing::ChildProcess verifier(toolProgram(tool), arguments);
      // Exiting within 60 seconds with a non-zero status is the pass condition; a tool that began
      // reading 4 TiB would miss the wait.
      ASSERT_TRUE(verifier.waitForExit(std::chrono::seconds(60)));
      EXPECT_NE(verifier.exitStatus(), 0);
    }
  }
}

TEST_F(CodeSignature, OnlyRegularFilesAreRead) {
  // Pipes would block the tools and devices never end; each is refused at once.
  struct Case {
    const char* why;
    const char* item;
    std::function<void(const fs::path&)> make;
  };
  // Each case swaps a signature item for something that is not a bounded regular file.
  const Case cases[] = {
      {"manifest is a pipe", "Contents/_Signature/manifest.json",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"manifest links to an endless device", "Contents/_Signature/manifest.json",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"manifest larger than 16 MiB", "Contents/_Signature/manifest.json",
       [](const fs::path& p) {
         writeText(p, "");
         // One byte past 16 MiB, just over the bound this case names.
         fs::resize_file(p, (16u << 20) + 1);
       }},
      {"signature is a pipe", "Contents/_Signature/signature.der",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"signature links to an endless device", "Contents/_Signature/signature.der",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path bundle = signedBundle(dir_ / c.why / "Kiv Office.app");
    // Removed first, because mkfifo and create_symlink fail on a path that already exists.
    fs::remove(bundle / c.item);
    c.make(bundle / c.item);
    EXPECT_NE(codesign(bundle), 0);
    EXPECT_NE(spctl(bundle), 0);
  }
  fs::path executable = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(executable.c_str(), 0600), 0);
  // lipo is held to the same rule: a pipe with no writer and an endless device both fail instead
  // of being read.
  EXPECT_NE(runTool("lipo", {executable, "-verify_arch", "x86_64"}), 0);
  EXPECT_NE(runTool("lipo", {"/dev/zero", "-verify_arch", "x86_64"}), 0);
}

TEST_F(CodeSignature, RequirementNamesIdentifierAndTeam) {
  fs::path bundle = signedBundle(dir_ / "Kiv Office.app");
  fs::path otherTeam = dir_ / "team" / "Kiv Office.app";
  // The bundle is first signed normally and then signed again with an identity for team OTHERTEAM1
  // whose keys go under dir_/keys.
  signedBundle(otherTeam);
  testing::signBundle(otherTeam, testing::makeSigningIdentity(dir_ / "keys", "OTHERTEAM1"));
  // The third argument gives the bundle a different identifier, "ze.rerazirer.staging".
  fs::path otherId = signedBundle(dir_ / "id" / "Kiv Office.app", {}, "ze.rerazirer.staging");
  EXPECT_EQ(codesign(bundle), 0);
  EXPECT_NE(codesign(otherTeam), 0);
  EXPECT_NE(codesign(otherId), 0);
  // Both are validly signed; only the requirement tells them apart.
  EXPECT_EQ(spctl(otherTeam), 0);
  EXPECT_EQ(spctl(otherId), 0);

  // The text without its leading '=' goes into a file, whose path is then passed to -R.
  writeText(dir_ / "requirement.txt", kRequirement.substr(1));
  EXPECT_EQ(codesign(bundle, (dir_ / "requirement.txt").string()), 0);
  // Each of these makes verification fail: an "or" form, an unclosed quote, a bare clause, extra
  // text after a quoted value, a lone '=' and an empty string.
  for (const std::string& malformed :
       {std::string("=anchor apple generic or identifier \"ze.rerazirer\""),
        std::string("=identifier \"ze.rerazirer"), std::string("=anchor apple"),
        std::string("=identifier \"ze.rerazirer\"; rm -rf /"), std::string("="), std::string("")}) {
    SCOPED_TRACE(malformed);
    EXPECT_NE(codesign(bundle, malformed), 0);
  }
  // "-R=" with nothing after it gives an empty inline requirement.
  EXPECT_NE(runTool("codesign", {"--verify", "-R=", bundle}), 0);

  // A requirement file is read like the bundle's files: regular and bounded, so an endless
  // device or a pipe without a writer fails at once instead of growing or blocking.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  writeText(dir_ / "large", "");
  // One byte past 1 MiB, over the bound these cases hold requirement files to.
  fs::resize_file(dir_ / "large", (1u << 20) + 1);
  for (const fs::path& file : {dir_ / "pipe", fs::path("/dev/zero"), dir_ / "large"}) {
    SCOPED_TRACE(file);
    // ChildProcess with a 20 second wait, so a tool that blocks on the pipe fails the assertion
    // instead of hanging the suite.
    testing::ChildProcess tool(toolProgram("codesign"), {"--verify", "-R", file, bundle});
    ASSERT_TRUE(tool.waitForExit(std::chrono::seconds(20)));
    EXPECT_NE(tool.exitStatus(), 0);
  }
  // The joined form works too: since kRequirement starts with '=', the argument reads "-R==anchor
  // …".
  EXPECT_EQ(runTool("codesign", {"--verify", "-R=" + kRequirement, bundle}), 0);
}

// Runs the openssl command line tool; its failures fail the test.
void openssl(const std::vector<std::string>& arguments) {
  // ASSERT_EQ in a void helper records a fatal failure and returns from the helper only; the
  // calling test keeps running.
  ASSERT_EQ(platform::runProcess("/usr/bin/openssl", arguments).exitStatus, 0);
}

TEST_F(CodeSignature, PolicyRefusesWeakOrUnfitSignatures) {
  // The anchor certificate and key in KIV_TOOLS_DIR issue every leaf built here, so the leaves
  // differ only in their key usage line.
  const fs::path anchor = fs::path(KIV_TOOLS_DIR) / "anchor.pem";
  const fs::path anchorKey = fs::path(KIV_TOOLS_DIR) / "anchor-key.pem";
  // A leaf of the right team issued by the anchor, with the given key usage line.
  auto leaf = [&](const std::string& name, const std::string& keyUsage) {
    const fs::path folder = dir_ / "leaves" / name;
    fs::create_directories(folder);
    // The key usage text goes between the two fixed lines; an empty string leaves the leaf with no
    // key usage extension at all.
    writeText(folder / "extensions.cnf", "basicConstraints=critical,CA:FALSE\n" + keyUsage +
                                             "extendedKeyUsage=critical,codeSigning\n");
    // The OU in the subject matches the team in kRequirement, so the requirement holds for every
    // leaf.
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", folder / "key.pem", "-subj", "/O=Kiv Office/OU=R7XW2KQ9LD/CN=Leaf", "-out",
             folder / "request.csr"});
    openssl({"x509", "-req", "-in", folder / "request.csr", "-CA", anchor, "-CAkey", anchorKey,
             "-days", "30", "-extfile", folder / "extensions.cnf", "-out", folder / "cert.pem"});
    return testing::SigningIdentity{folder / "cert.pem", folder / "key.pem"};
  };
  // Signs the bundle's manifest again with this message digest.
  auto resign = [&](const fs::path& bundle, const std::string& digest) {
    const fs::path folder = bundle / "Contents/_Signature";
    // -binary signs the manifest bytes unchanged. The signer is the fixture's identity_, so in
    // these cases only the digest differs.
    openssl({"cms", "-sign", "-binary", "-nosmimecap", "-md", digest, "-in",
             folder / "manifest.json", "-signer", identity_.certificate, "-inkey", identity_.key,
             "-outform", "DER", "-out", folder / "signature.der"});
  };
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"leaf for digital signatures",
       [&](const fs::path& b) {
         testing::signBundle(b, leaf("fit", "keyUsage=critical,digitalSignature\n"));
       },
       true},
      {"leaf without key usage",
       [&](const fs::path& b) { testing::signBundle(b, leaf("none", "")); }, false},
      {"leaf for other uses",
       [&](const fs::path& b) {
         testing::signBundle(b, leaf("other", "keyUsage=critical,nonRepudiation\n"));
       },
       false},
      {"SHA-256 message digest", [&](const fs::path& b) { resign(b, "sha256"); }, true},
      {"SHA-1 message digest", [&](const fs::path& b) { resign(b, "sha1"); }, false},
      {"manifest format written as text",
       [&](const fs::path& b) {
         const fs::path manifest = b / "Contents/_Signature/manifest.json";
         std::string text = platform::readFile(manifest);
         // 10 is the length of "\"format\":1". The number becomes a string, and the manifest is
         // then re-signed, so only the value's type is wrong.
         text.replace(text.find("\"format\":1"), 10, "\"format\":\"1\"");
         writeText(manifest, text);
         resign(b, "sha256");
       },
       false},
      {"bytes after the signature",
       [](const fs::path& b) {
         // Appends one byte after the DER signature while leaving the signature itself as it was.
         std::ofstream(b / "Contents/_Signature/signature.der", std::ios::app) << "x";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path bundle = signedBundle(dir_ / c.why / "Kiv Office.app");
    c.change(bundle);
    EXPECT_EQ(codesign(bundle) == 0, c.accepted);
    EXPECT_EQ(spctl(bundle) == 0, c.accepted);
  }
}

TEST_F(CodeSignature, StrictCheckRefusesFileCapabilities) {
  // Writing the security.capability attribute needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file capabilities";
  fs::path bundle = signedBundle(dir_ / "Kiv Office.app");
  // Version 2 capability data granting CAP_NET_RAW (13), permitted and effective.
  const uint32_t capability[5] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE, 1u << 13, 0, 0, 0};
  const fs::path executable = bundle / "Contents/MacOS/kiv-office";
  if (::setxattr(executable.c_str(), "security.capability", capability, sizeof capability, 0) != 0)
    GTEST_SKIP() << "the file system keeps no capabilities: " << std::strerror(errno);
  EXPECT_NE(codesign(bundle), 0);
  EXPECT_NE(spctl(bundle), 0);
  // The signature itself is sound; only the strict check refuses it.
  EXPECT_EQ(runTool("codesign", {"--verify", "-R", kRequirement, bundle}), 0);
}

TEST_F(CodeSignature, SignerMustChainToTheAnchor) {
  // A self-made anchor issuing a certificate for the right team is not trusted.
  ASSERT_EQ(runTool("kiv-sign",
                    {"anchor", "--cert", dir_ / "rogue.pem", "--key", dir_ / "rogue-key.pem"}),
            0);
  // The leaf carries the right team but is issued by the self-made anchor rather than the one in
  // KIV_TOOLS_DIR.
  ASSERT_EQ(runTool("kiv-sign", {"certificate", "--issuer-cert", dir_ / "rogue.pem", "--issuer-key",
                                 dir_ / "rogue-key.pem", "--team", "R7XW2KQ9LD", "--cert",
                                 dir_ / "leaf.pem", "--key", dir_ / "leaf-key.pem"}),
            0);
  fs::path bundle = signedBundle(dir_ / "Kiv Office.app");
  testing::signBundle(bundle, {dir_ / "leaf.pem", dir_ / "leaf-key.pem"});
  EXPECT_NE(codesign(bundle), 0);
  EXPECT_NE(spctl(bundle), 0);
  // Nor is the anchor's own key used directly as a signer.
  testing::signBundle(
      bundle, {fs::path(KIV_TOOLS_DIR) / "anchor.pem", fs::path(KIV_TOOLS_DIR) / "anchor-key.pem"});
  // Only spctl is checked here; signing with the anchor certificate itself must fail the
  // assessment.
  EXPECT_NE(spctl(bundle), 0);
}

// The first bytes of executables of known architectures.
std::string elfHeader(uint16_t machine) {
  std::string header = std::string(
                           "\x7f"
                           "ELF\x02\x01\x01",
                           7) +
                       std::string(57, '\0');
  // The header is 64 bytes, with the machine number stored little-endian at offsets 18 and 19; for
  // example 183 gives bytes 0xb7 and 0x00.
  header[18] = static_cast<char>(machine & 0xff);
  header[19] = static_cast<char>(machine >> 8);
  return header;
}
// Four bytes, most significant first: 0x0100000c becomes 01 00 00 0c.
std::string bigEndian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}
// Four bytes, least significant first: 0x0100000c becomes 0c 00 00 01.
std::string littleEndian(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}
// 32 bytes: the magic, the CPU type and the subtype as little-endian words, then 20 zero bytes.
std::string machO(uint32_t cpuType, uint32_t subtype = 0) {
  return littleEndian(0xfeedfacf) + littleEndian(cpuType) + littleEndian(subtype) +
         std::string(20, '\0');
}
// A big-endian magic and entry count, then five big-endian words per architecture (the type,
// subtype 0 and three fixed values), then 64 zero bytes.
std::string fat(std::initializer_list<uint32_t> cpuTypes) {
  std::string header = bigEndian(0xcafebabe) + bigEndian(static_cast<uint32_t>(cpuTypes.size()));
  for (uint32_t type : cpuTypes)
    header += bigEndian(type) + bigEndian(0) + bigEndian(4096) + bigEndian(64) + bigEndian(12);
  return header + std::string(64, '\0');
}

TEST(Lipo, VerifiesTheArchitecturesInTheHeader) {
  testing::TemporaryDirectory dir;
  constexpr uint32_t kX86_64 = 0x01000007, kArm64 = 0x0100000c;
  struct Case {
    const char* why;
    std::string bytes;
    bool x86_64, arm64;
  };
  // arm64e uses arm64's CPU type with subtype 2 and matches neither name. The oversized fat case
  // declares 1000 entries in only 8 bytes and must match neither.
  const Case cases[] = {
      {"ELF x86-64", elfHeader(62), true, false},
      {"ELF AArch64", elfHeader(183), false, true},
      {"Mach-O x86_64", machO(kX86_64), true, false},
      {"Mach-O arm64", machO(kArm64), false, true},
      {"Mach-O arm64e", machO(kArm64, 2), false, false},
      {"fat, both", fat({kX86_64, kArm64}), true, true},
      {"fat, arm64 only", fat({kArm64}), false, true},
      {"fat claiming too many entries", bigEndian(0xcafebabe) + bigEndian(1000), false, false},
      {"text file", "#!/bin/sh\necho not a binary at all\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path file = dir / "executable";
    writeText(file, c.bytes);
    EXPECT_EQ(runTool("lipo", {file, "-verify_arch", "x86_64"}) == 0, c.x86_64);
    EXPECT_EQ(runTool("lipo", {file, "-verify_arch", "arm64"}) == 0, c.arm64);
    // With two names given, every one must be present, so only the fat file with both types
    // passes.
    EXPECT_EQ(runTool("lipo", {file, "-verify_arch", "x86_64", "arm64"}) == 0, c.x86_64 && c.arm64);
  }
  // A file that does not exist also gives a non-zero status.
  EXPECT_NE(runTool("lipo", {dir / "missing", "-verify_arch", "x86_64"}), 0);
}

}  // namespace
}  // namespace kiv
