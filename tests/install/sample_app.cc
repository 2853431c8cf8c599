// The executable of sample application bundles: announces "ready" on standard output and runs
// until asked to quit (or for at most a minute). With --ignore-term it ignores SIGTERM; with
// --non-dumpable it hides its /proc entries from other processes of its user.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
    if (std::strcmp(argv[i], "--non-dumpable") == 0) ::prctl(PR_SET_DUMPABLE, 0);
  }
  ::alarm(60);
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
