// kiv-release: writes the installer's configuration.json for a disk image of the product, and
// optionally a copy of an installer bundle that carries it. See helpText() or --help.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files/files.h"
#include "tools/release/installer_bundle_copy.h"
#include "tools/release/release_configuration.h"
#include "tools/release/release_request.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv::release;

// The bundle is written first. If writing the configuration file then fails, the bundle just made
// is removed again, so an error leaves neither output behind and the "Nothing was written" message
// holds.
void write(const ReleaseRequest& request, const std::string& document) {
  if (request.bundleOutput)
    copyInstallerBundle(*request.installerBundle, *request.bundleOutput, document);
  if (!request.output) return;
  try {
    kiv::platform::writeFileAtomically(*request.output, document, 0644);
  } catch (...) {
    std::error_code ignored;
    if (request.bundleOutput) fs::remove_all(*request.bundleOutput, ignored);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ReleaseRequest request;
  try {
    // Exit status is 2 for a bad command line, 1 for a refused or failed release, and 0 otherwise.
    request = ReleaseRequest::parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "kiv-release: " << error.what() << "\nTry kiv-release --help.\n";
    return 2;
  }
  if (request.help) {
    std::cout << helpText();
    return 0;
  }
  try {
    // The document is built and checked in full before anything is written.
    const std::string document = configurationDocument(releaseConfiguration(request));
    write(request, document);
  } catch (const RefusedRule& refused) {
    std::cerr << "kiv-release: refused: " << refused.key() << " " << refused.rule()
              << ". Nothing was written.\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "kiv-release: " << error.what() << ". Nothing was written.\n";
    return 1;
  }
  // Reported only after both outputs exist.
  if (request.output) std::cout << "wrote " << request.output->string() << "\n";
  if (request.bundleOutput) std::cout << "wrote " << request.bundleOutput->string() << "\n";
  return 0;
}
