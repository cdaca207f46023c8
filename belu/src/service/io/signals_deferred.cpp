// Signals that end a process wait while a path's tables are renamed into place.
#include "service/io/signals_deferred.h"

#include <signal.h>

#include <atomic>
#include <iterator>

#include "base/log.h"

namespace {

// The signals that end a process and that a terminal, a shell or a pipe sends wait while a
// path's tables are renamed into place, so that a stop leaves the path with the one set or the
// other; they take effect right after.
std::atomic<int> g_deferred_signal{0};
std::atomic<int> g_publishing{0};
// How many Signals_Deferred scopes are open (publishing runs on one thread).
int g_deferring = 0;

extern "C" void defer_signal(int signal) {
  if (g_publishing.load() != 0) {
    g_deferred_signal.store(signal);
    return;
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

// Scopes nest: the signal takes effect when the outermost ends, after what its caller tells of
// the publication is printed.
Signals_Deferred::Signals_Deferred() {
  if (g_deferring++ > 0) return;
  g_deferred_signal.store(0);
  g_publishing.store(1);
  struct sigaction action {};
  action.sa_handler = defer_signal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &saved_[i]);
    // A signal the program was started to ignore stays ignored.
    if (saved_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

int Signals_Deferred::waiting() {
  return g_deferring > 0 ? g_deferred_signal.load() : 0;
}

Signals_Deferred::~Signals_Deferred() {
  if (--g_deferring > 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  g_publishing.store(0);
  const int signal = g_deferred_signal.exchange(0);
  if (signal == 0) return;
  // The signal's default action ends the process without flushing what was printed.
  base_flush_output();
  ::raise(signal);
}
