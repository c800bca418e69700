#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "headless_app.h"
#ifdef QUILLET_WITH_DESKTOP
#include "desktop_app.h"
#endif

int main(int argc, char** argv) {
  // A console or pipe that goes away must never end the program: writes to it
  // fail, and mail goes on being forwarded.
  signal(SIGPIPE, SIG_IGN);
#ifdef QUILLET_WITH_DESKTOP
  // Without options, the desktop program (signals keep their usual effect there).
  if (argc == 1) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0') &&
        platform == nullptr) {
      std::fputs(
          "quilletpost: no display for the desktop program; use --headless or --demo (see "
          "--help)\n",
          stderr);
      return 2;
    }
    return quillet::RunDesktop(argc, argv, quillet::DefaultDirectories());
  }
#endif
  // SIGINT and SIGTERM are taken by one thread that asks the daemon to stop,
  // and SIGHUP by the same thread to read the settings again, so a signal
  // never interrupts a write half-way.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  quillet::StopSignal stop;
  std::thread([&stop, signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) return;
      if (signal == SIGHUP) {
        stop.RequestReload();
        continue;
      }
      stop.Request();
      return;
    }
  }).detach();

  quillet::RunContext context;
  context.dirs = quillet::DefaultDirectories();
  context.stop = &stop;
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = quillet::RunHeadlessApp(args, context);
  std::fflush(stdout);
  return status;
}
