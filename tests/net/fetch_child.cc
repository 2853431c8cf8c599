// One GET through the HTTP session in a process of its own, as the installer makes it: GLib's
// log goes through the installer's redacting writer, and the proxy comes from this process's
// environment and desktop settings.
//   fetch_child URL CA-FILE CONNECT-TO
// Prints "status N" or "error CODE DESCRIPTION"; exits 0 for status 200, 1 otherwise.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "net/credential_redaction.h"
#include "net/http_session.h"
#include "platform/tasks/queue.h"

int main(int argc, char** argv) {
  using namespace kiv::net;
  if (argc != 4) return 2;
  redactCredentialsInGlibLog();
  HttpSessionConfiguration configuration;
  configuration.trustedCaFile = argv[2];
  configuration.connectTo = {argv[3]};
  configuration.timeoutIntervalForRequest = std::chrono::seconds(20);
  auto session = HttpSession::create(configuration, nullptr, kiv::platform::mainQueue());
  bool done = false;
  int status = 1;
  session
      ->dataTask(
          HttpRequest{.url = argv[1]},
          [&](std::string, std::optional<HttpResponse> response, std::optional<HttpError> error) {
            done = true;
            if (error) {
              std::printf("error %d %s\n", static_cast<int>(error->code),
                          error->description.c_str());
            } else {
              std::printf("status %ld\n", response->statusCode);
              if (response->statusCode == 200) status = 0;
            }
          })
      ->resume();
  session->finishTasksAndInvalidate();
  while (!done) g_main_context_iteration(nullptr, TRUE);
  std::fflush(stdout);
  kiv::platform::stopBackgroundThreads();
  return status;
}
