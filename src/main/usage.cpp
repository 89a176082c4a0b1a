/*
 * Writes the version line and the switch summary to standard output as fixed text, without
 * consulting the process flags or the command line.
 */
#include "main/usage.h"

#include <cstdio>

namespace vantorel {

void PrintUsage() {
  std::printf("Vantorel verze %s(%s)\n", "2.08.01.27", "1.04.01.04 amd64 Vista Core");
  std::fputs(
      "-r or /r\t\t- registrovat sluzbu\n"
      "-d or /d\t\t- deregistrovat sluzbu\n"
      "-run or /run\t\t- spustit v konzole\n"
      "-start or /start\t- spustit jako sluzbu\n"
      "-writemc or /writemc\t- zapsat MC soubor\n",
      stdout);
}

}  // namespace vantorel
