// The desktop program. `quilletpost` hands over to it when started without
// options where there is a display; the console program itself never loads Qt.
#include <signal.h>

#include "desktop_app.h"

int main(int argc, char** argv) {
  // A console or pipe that goes away must never end the program.
  signal(SIGPIPE, SIG_IGN);
  return quillet::RunDesktop(argc, argv, quillet::DefaultDirectories());
}
