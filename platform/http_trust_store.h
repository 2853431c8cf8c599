#pragma once
// The process-wide parsed CA store handed to every TLS connection.
#include <curl/curl.h>

namespace kiv::platform {

// curl SSL-context hook: gives the connection the shared store of the system CA bundle plus the
// extra CA file named by extraCaFile (a const std::string*); fails when a file does not load.
CURLcode useTrustStore(CURL*, void* sslContext, void* extraCaFile) noexcept;

}  // namespace kiv::platform
