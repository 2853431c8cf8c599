/*
 * Parses the kiv-release command line into a ReleaseRequest and supplies its usage text. A table
 * maps each option that takes a value to a setter. parse walks the arguments as option-value
 * pairs, refusing unknown, repeated or valueless options. It then checks that every required
 * option was given and that the bundle options come as a pair. The setter for --build goes through
 * decimal, which accepts only text that is wholly a base-10 integer.
 */
#include "tools/release/release_request.h"

#include <charconv>
#include <map>

namespace kiv::release {

namespace {

// The options that take a value, each stored into the request by its setter.
using Setter = void (*)(ReleaseRequest&, const std::string&);

// from_chars must consume the whole text: for "12x" it stops at 'x', so rest differs from end and
// this throws. Empty text, a leading '+' or space, and values beyond int64_t (result_out_of_range)
// are refused too.
int64_t decimal(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || rest != end)
    throw UsageError("--build: \"" + text + "\" is not a decimal integer (buildNumber)");
  return value;
}

const std::map<std::string, Setter>& setters() {
  // A function-local static, built on the first call and shared afterwards. Lookup is by exact
  // string, so "--image=x" and "--Image" count as unknown options.
  static const std::map<std::string, Setter> table = {
      {"--image", [](ReleaseRequest& r, const std::string& v) { r.image = v; }},
      {"--environment", [](ReleaseRequest& r, const std::string& v) { r.environment = v; }},
      {"--ring", [](ReleaseRequest& r, const std::string& v) { r.ring = v; }},
      {"--arch", [](ReleaseRequest& r, const std::string& v) { r.arch = v; }},
      {"--version", [](ReleaseRequest& r, const std::string& v) { r.productVersion = v; }},
      {"--build", [](ReleaseRequest& r, const std::string& v) { r.buildNumber = decimal(v); }},
      {"--git-sha", [](ReleaseRequest& r, const std::string& v) { r.gitSha = v; }},
      {"--team", [](ReleaseRequest& r, const std::string& v) { r.teamId = v; }},
      {"--token", [](ReleaseRequest& r, const std::string& v) { r.downloadToken = v; }},
      {"--output", [](ReleaseRequest& r, const std::string& v) { r.output = v; }},
      {"--installer-bundle",
       [](ReleaseRequest& r, const std::string& v) { r.installerBundle = v; }},
      {"--bundle-output", [](ReleaseRequest& r, const std::string& v) { r.bundleOutput = v; }},
  };
  return table;
}

// Only these must appear; --token, --output and the bundle pair are optional at this stage.
constexpr const char* kRequired[] = {"--image",   "--environment", "--ring",    "--arch",
                                     "--version", "--build",       "--git-sha", "--team"};

}  // namespace

ReleaseRequest ReleaseRequest::parse(const std::vector<std::string>& arguments) {
  ReleaseRequest request;
  // operator[] on an absent option inserts false, so the required-option check below reads unseen
  // options as not given.
  std::map<std::string, bool> seen;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Help ends parsing at once, so later arguments go unchecked: "--ring beta -h --bogus" returns
    // help without an error.
    if (option == "--help" || option == "-h") {
      request.help = true;
      return request;
    }
    auto setter = setters().find(option);
    if (setter == setters().end()) throw UsageError("unknown option \"" + option + "\"");
    // The next argument is taken verbatim as the value, even when it starts with "--": "--image
    // --ring" sets image to "--ring".
    if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
    // The repeat check runs before the setter, so a second occurrence never overwrites the first
    // value.
    if (seen[option]) throw UsageError(option + " is given twice");
    seen[option] = true;
    // The pre-increment consumes the value, so the loop resumes at the next option.
    setter->second(request, arguments[++i]);
  }
  for (const char* option : kRequired)
    if (!seen[option]) throw UsageError("missing " + std::string(option));
  // Both bundle options or neither: one without the other has no source or no destination.
  if (request.installerBundle.has_value() != request.bundleOutput.has_value())
    throw UsageError("--installer-bundle and --bundle-output go together");
  if (!request.output && !request.bundleOutput)
    throw UsageError("nothing to write: give --output, --bundle-output or both");
  return request;
}

std::string helpText() {
  return R"(usage: kiv-release --image DMG --environment ENV --ring RING --arch ARCH
                   --version X.Y.Z --build N --git-sha SHA --team TEAM [--token TOKEN]
                   [--output FILE] [--installer-bundle APP --bundle-output APP]

Writes the installer's configuration.json for a release of the product's disk image. The
image's exact size and SHA-256 are measured, and the download address is built by the rules
the installer checks, on this build's download host for the environment:
  https://HOST/kiv-office/ENV/RING/mac/releases/X.Y.Z-build-N-ARCH.dmg
The result is checked with the installer's own configuration rules before anything is
written; a broken rule is named with its key, and then nothing is written.

  --image DMG             the disk image to ship (1 byte to 4 GiB)
  --environment ENV       production or staging; sets appId, productName and the host
  --ring RING             release channel: alpha, beta, rc or stable
  --arch ARCH             arm64 or x64
  --version X.Y.Z         the product's version: three numbers without leading zeros
  --build N               the build number, at least 1
  --git-sha SHA           the source revision: 40 lower-case hexadecimal digits
  --team TEAM             the code-signing team the product is signed by
  --token TOKEN           staging only: the download token (32 to 256 of A-Z a-z 0-9 _ -);
                          production takes none
  --output FILE           where to write configuration.json (replaced atomically)
  --installer-bundle APP  an installer bundle to copy ...
  --bundle-output APP     ... to this new path, with the configuration in its
                          Contents/Resources/configuration.json
  --help                  this text

At least one of --output and --bundle-output is needed. Exit status: 0 written,
1 refused (a broken rule or an unreadable image; nothing written), 2 wrong use.
)";
}

}  // namespace kiv::release
