// The signing tool of the stand-in scheme, for tests and the demo:
//   kiv-sign anchor --cert FILE --key FILE [--name NAME]
//   kiv-sign certificate --issuer-cert FILE --issuer-key FILE --team TEAM --cert FILE --key FILE
//   kiv-sign sign --cert FILE --key FILE [--chain FILE] --identifier ID BUNDLE
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/common/tool_error.h"
#include "tools/signature/bundle_signature.h"
#include "tools/signature/signing_certificates.h"

namespace {

int usage() {
  std::cerr << "usage: kiv-sign anchor --cert FILE --key FILE [--name NAME]\n"
               "       kiv-sign certificate --issuer-cert FILE --issuer-key FILE --team TEAM "
               "--cert FILE --key FILE\n"
               "       kiv-sign sign --cert FILE --key FILE [--chain FILE] --identifier ID "
               "BUNDLE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) return usage();
  std::map<std::string, std::string> options;
  std::vector<std::string> operands;
  // Index 0 is the verb. From index 1, every argument starting with "--" takes the next argument
  // as its value, so "--cert a.pem" maps cert to a.pem, and a repeated option keeps its last
  // value. Anything else is an operand.
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].rfind("--", 0) == 0) {
      // An option with no value after it is a usage error rather than being ignored.
      if (i + 1 >= arguments.size()) return usage();
      options[arguments[i].substr(2)] = arguments[i + 1];
      ++i;
    } else {
      operands.push_back(arguments[i]);
    }
  }
  // True only when every named option was given; unknown extra options are accepted and left
  // unused.
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (!options.count(name)) return false;
    return true;
  };
  try {
    const std::string& verb = arguments[0];
    // Each verb also needs its exact operand count: none for anchor and certificate, and one
    // bundle path for sign. Any mismatch falls to usage with status 2.
    if (verb == "anchor" && has({"cert", "key"}) && operands.empty()) {
      kiv::tools::createAnchor(options["cert"], options["key"],
                               options.count("name") ? options["name"] : "Kiv Test Anchor");
    } else if (verb == "certificate" && has({"issuer-cert", "issuer-key", "team", "cert", "key"}) &&
               operands.empty()) {
      kiv::tools::createSigningCertificate(options["issuer-cert"], options["issuer-key"],
                                           options["team"], options["cert"], options["key"]);
    } else if (verb == "sign" && has({"cert", "key", "identifier"}) && operands.size() == 1) {
      kiv::tools::signBundle(operands[0], options["identifier"], options["cert"], options["key"],
                             options.count("chain") ? options["chain"] : "");
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    std::cerr << "kiv-sign: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
