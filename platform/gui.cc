#include "platform/gui.h"

#include <gtk/gtk.h>

namespace kiv::platform {

namespace {
GMainLoop* mainLoop() {
  static GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  return loop;
}
}  // namespace

bool openDisplay() {
  static const bool opened = gtk_init_check();
  return opened;
}

void runMainLoop() { g_main_loop_run(mainLoop()); }

void quitMainLoop() { g_main_loop_quit(mainLoop()); }

}  // namespace kiv::platform
