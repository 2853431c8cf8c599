#pragma once
#include <cstdint>
#include <string>

#include "config/install_configuration.h"
#include "platform/text/json_fwd.h"

namespace kiv::testing {

// A configuration document that passes every rule, for the production or staging environment
// and the compiled-in download hosts.
platform::Json productionConfigurationJson();
platform::Json stagingConfigurationJson();

// The installerURL that the rules expect for a document's fields.
std::string expectedInstallerURL(const platform::Json& document);

// A valid production configuration whose package has the given size and digest.
InstallConfiguration productionConfiguration(int64_t sizeBytes = 268435456,
                                             const std::string& sha256 = std::string(64, 'a'));

}  // namespace kiv::testing
