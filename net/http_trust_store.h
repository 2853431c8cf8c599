#pragma once
// The process-wide parsed CA store handed to every TLS connection.
#include <curl/curl.h>

#include <string>

namespace kiv::net {

// What a connection's TLS context is set up from.
struct TlsPeer {
  std::string extraCaFile;  // trusted beside the system CA bundle; empty for none
  std::string host;         // the name or address the certificate's subjectAltName must carry
  std::string proxyHost;    // the same for an HTTPS proxy's own TLS; empty without one
};

// curl SSL-context hook (peer: a const TlsPeer*): gives the connection the shared store of the
// system CA bundle plus the extra CA file, TLS 1.2 at least, and a host check against the
// subjectAltName alone (never the subject's common name); fails when a file does not load.
// curl calls it for an HTTPS proxy's TLS too: that connection, made before the tunnel exists,
// is checked against the proxy's name, the one inside the tunnel against the host's.
CURLcode prepareTlsContext(CURL*, void* sslContext, void* peer) noexcept;

}  // namespace kiv::net
