// dyn: the results database from the command line.
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "tools/dyn/dyn.h"

int main(int argc, char** argv) {
  keldar::plat::catch_interrupts();
  const std::vector<std::string> args(argv, argv + argc);
  const int status = keldar::dyn::run(args);
  // An interruption ends the program by its signal, as it does keldar.
  if (status > 128) keldar::plat::die_by_signal(status - 128);
  return status;
}
