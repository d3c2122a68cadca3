// Prints the value of the environment variable its argument names ("-" when
// it is not set), a "|", then everything it reads from standard input.
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

int main(int argc, char** argv) {
  platform::init_console();  // "\n" stays "\n" on every platform
  if (argc != 2) return 2;
  const char* value = std::getenv(argv[1]);
  std::fputs(value ? value : "-", stdout);
  std::fputc('|', stdout);
  int c;
  while ((c = std::fgetc(stdin)) != EOF) std::fputc(c, stdout);
  return 0;
}
