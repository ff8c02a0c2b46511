// Build step: appends the checksum seal to the program file (see platform/program_seal.h).
#include <cstdio>

#include "platform/program_seal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plebisco_seal PROGRAM\n");
    return 2;
  }
  if (!platform::seal_program_file(argv[1])) {
    std::fprintf(stderr, "plebisco_seal: cannot seal %s\n", argv[1]);
    return 1;
  }
  return 0;
}
