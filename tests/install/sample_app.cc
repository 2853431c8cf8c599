// The executable of sample application bundles: announces "ready" on standard output and runs
// until asked to quit (or for at most a minute). With --ignore-term it ignores SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
  ::alarm(60);
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
