/*
 * Hides URL user information in text and installs that as GLib's log writer. withoutCredentials
 * first cuts whatever lies between "://" and the last '@' before each URL ends, and collects the
 * removed pieces. It then masks any quoted value found inside one of them. The writer rewrites
 * only MESSAGE fields and hands every field on to GLib's default writer.
 */
#include "net/credential_redaction.h"

#include <glib.h>

#include <array>
#include <cstring>
#include <vector>

namespace kiv::net {

namespace {

constexpr std::string_view kHidden = "***";

// The quotation marks GLib and others put around values: "x", 'x', “x”, ‘x’, «x».
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kQuotes = {{
    {"\"", "\""},
    {"'", "'"},
    {"\u201c", "\u201d"},
    {"\u2018", "\u2019"},
    {"\u00ab", "\u00bb"},
}};

// Any mark from kQuotes ends a URL, so a quoted URL stops before its closing quote.
bool endsUrl(std::string_view rest) {
  if (rest.empty()) return true;
  const char c = rest.front();
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '<' || c == '>') return true;
  for (const auto& [open, close] : kQuotes)
    if (rest.starts_with(open) || rest.starts_with(close)) return true;
  return false;
}

// Replaces the credentials of each URL in text, and returns them.
std::vector<std::string> hideUrlCredentials(std::string& text) {
  std::vector<std::string> secrets;
  for (size_t scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    size_t end = start;
    while (!endsUrl(std::string_view(text).substr(end))) ++end;
    // The last '@' is taken so that a password containing '@' is hidden whole. at == 0 means there
    // is no user information to hide.
    const size_t at = std::string_view(text).substr(start, end - start).rfind('@');
    if (at == std::string_view::npos || at == 0) continue;
    secrets.push_back(text.substr(start, at));
    text.replace(start, at, kHidden);
  }
  return secrets;
}

// Replaces every quoted value that is part of a secret.
void hideQuotedPieces(std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& [open, close] : kQuotes) {
    for (size_t from = text.find(open); from != std::string::npos; from = text.find(open, from)) {
      const size_t start = from + open.size();
      const size_t end = text.find(close, start);
      if (end == std::string::npos) break;
      const std::string value = text.substr(start, end - start);
      bool secret = false;
      for (const auto& whole : secrets)
        secret |= !value.empty() && whole.find(value) != std::string::npos;
      if (secret) text.replace(start, end - start, kHidden);
      from = text.find(close, start) + close.size();
    }
  }
}

GLogWriterOutput writeRedacted(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer data) noexcept {
  try {
    // message must outlive the default writer's call, because field.value points into it.
    std::vector<GLogField> copy(fields, fields + count);
    std::string message;
    for (GLogField& field : copy) {
      if (std::strcmp(field.key, "MESSAGE") != 0 || !field.value) continue;
      const auto* value = static_cast<const char*>(field.value);
      message = withoutCredentials(field.length < 0 ? std::string_view(value)
                                                    : std::string_view(value, field.length));
      field.value = message.c_str();
      field.length = -1;
    }
    return g_log_writer_default(level, copy.data(), copy.size(), data);
  } catch (...) {  // C boundary: a message that could not be cleaned is not written
    return G_LOG_WRITER_UNHANDLED;
  }
}

}  // namespace

std::string withoutCredentials(std::string_view message) {
  std::string text(message);
  const auto secrets = hideUrlCredentials(text);
  if (!secrets.empty()) hideQuotedPieces(text, secrets);
  return text;
}

void redactCredentialsInGlibLog() {
  g_log_set_writer_func(writeRedacted, nullptr, nullptr);
}

}  // namespace kiv::net
