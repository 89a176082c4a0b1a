/*
 * Sets SIGPIPE to ignored for the whole process, discarding the previous disposition.
 */
#include "platform/broken_pipe.h"

#include <csignal>

namespace NSquemot {

bool IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}

}  // namespace NSquemot
