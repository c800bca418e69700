#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "headless_app.h"

namespace {

// quilletpost-desktop beside this program (found through /proc/self/exe, so
// wherever the two are installed or built).
std::string DesktopProgram() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir =
      n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./quilletpost");
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  return dir + "quilletpost-desktop";
}

}  // namespace

int main(int argc, char** argv) {
  // A console or pipe that goes away must never end the program: writes to it
  // fail, and mail goes on being forwarded.
  signal(SIGPIPE, SIG_IGN);
  // Without options, the desktop program, when there is a display: a
  // program of its own beside this one, so that this one never loads Qt.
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
    std::string desktop = DesktopProgram();
    execv(desktop.c_str(), argv);
    std::fprintf(stderr,
                 "quilletpost: the desktop program %s cannot be started (%s); use --headless (see "
                 "--help)\n",
                 desktop.c_str(), std::strerror(errno));
    return 2;
  }
#ifdef M_ARENA_MAX
  // One worker does the allocating; an arena for each of the other threads
  // would only add to the resident size on a small server.
  mallopt(M_ARENA_MAX, 1);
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
