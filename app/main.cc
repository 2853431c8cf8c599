/*
 * Hands the process entry point to BootstrapApplication::main, and its result becomes the exit
 * status.
 */
#include "app/bootstrap_application.h"

int main(int argc, char** argv) {
  return kiv::BootstrapApplication::main(argc, argv);
}
