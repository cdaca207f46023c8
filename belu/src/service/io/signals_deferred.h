// Signals held while a data path's tables go in place.
#ifndef BELU_SERVICE_IO_SIGNALS_DEFERRED_H
#define BELU_SERVICE_IO_SIGNALS_DEFERRED_H

#include <signal.h>

// The signals that end a process by default and that a terminal, a shell or a pipe sends
// (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM) wait while one lives, and take effect when the
// outermost ends: a path's tables go in place whole, and what its publisher tells of it is
// printed first.
class Signals_Deferred {
 public:
  Signals_Deferred();
  ~Signals_Deferred();
  Signals_Deferred(const Signals_Deferred&) = delete;
  Signals_Deferred& operator=(const Signals_Deferred&) = delete;
  // The signal that came meanwhile and takes effect when the outermost scope ends (0: none),
  // for its owner to tell first what the run leaves.
  static int waiting();

 private:
  static constexpr int kSignals[5] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
  struct sigaction saved_[5]{};
};

#endif
