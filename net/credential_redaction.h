#pragma once
// No secret of a proxy address reaches any output: GLib's modules (glib-networking among them)
// log a malformed proxy URL whole, password included, and a desktop session keeps standard
// error in its journal.
#include <string>
#include <string_view>

namespace kiv::net {

// The message with the credentials of every URL in it replaced by "***" ("http://***@host"),
// and every quoted value that is part of those credentials too (GLib's URL errors quote the
// piece they could not read: a password cut at '#' shows up as the "port").
std::string withoutCredentials(std::string_view message);

// Sends everything GLib logs in this process through withoutCredentials to GLib's own writer.
// Call it once at start, before anything logs.
void redactCredentialsInGlibLog();

}  // namespace kiv::net
