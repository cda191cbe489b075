/*
 * Writes the ANSI bright-red code for attribute 12 and the reset code for any other value.
 */
#include "source/common/ConsoleColour.h"

#include <unistd.h>

#include <cstdio>

void SetConsoleTextColour(int attribute) {
  if (!isatty(STDOUT_FILENO)) return;
  const char* code = attribute == 12 ? "\033[91m" : "\033[0m";
  std::fputs(code, stdout);
  std::fflush(stdout);
}
