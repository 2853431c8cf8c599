// Calls the identity operation repeatedly on one folder and prints one line per call: the client
// id, "locked", or "error" and the failure text. Used by the cross-process identity test.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/text/json.h"
#include "telemetry/identity_error.h"
#include "telemetry/telemetry_identity.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int attempts = std::atoi(argv[2]);
  for (int i = 0; i < attempts; ++i) {
    try {
      auto identity = kiv::TelemetryIdentity::load(argv[1]);
      std::printf("%s\n", identity.at("analytics_client_id").get<std::string>().c_str());
    } catch (const kiv::IdentityError& error) {
      if (error.kind() == kiv::IdentityError::Kind::fileLocking) {
        std::printf("locked\n");
      } else {
        std::printf("error %s\n", error.what());
      }
    } catch (const std::exception& error) {
      std::printf("error %s\n", error.what());
    }
  }
  return 0;
}
