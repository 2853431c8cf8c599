#include "app/bootstrap_application.h"

int main(int argc, char** argv) {
  kiv::BootstrapApplication::main(argc, argv);
  return 0;
}
