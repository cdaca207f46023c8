// A journal on the host's console for a thread that has none, made the thread's journal while
// it lives (the RLP test's infeasible case prints the solver's messages and the IIS through it).
#ifndef BELU_TESTEXT_TST_CONSOLE_JOURNAL_H
#define BELU_TESTEXT_TST_CONSOLE_JOURNAL_H

#include <zr/zr.h>

#include "base/thread_context.h"

// Closed when it goes out of scope: the thread outlives the test, and the host's console
// extension is not the test pool's to free. A thread with a journal keeps it untouched.
class Tst_Console_Journal {
 public:
  Tst_Console_Journal() {
    ctx_ = base_get_thread_local();
    if (ctx_ == nullptr || ctx_->journal != nullptr) return;
    ZRHandle* h = zrGetHandle();
    console_ = h->zrLoadExtension(h, u"zrconio", 7, 0);
    if (console_ == nullptr) return;
    ZRJournalAttributes attributes{};
    attributes.output = console_;
    attributes.line_size = 1024;
    journal_ = h->zrJournalCreate(h, &attributes, 0, nullptr);
    ctx_->journal = journal_;
  }
  ~Tst_Console_Journal() {
    ZRHandle* h = zrGetHandle();
    if (journal_ != nullptr) {
      ctx_->journal = nullptr;
      journal_->ops->zrJournalFlush(journal_);
      journal_->ops->zrJournalDestroy(journal_);
    }
    if (console_ != nullptr) h->zrExtensionRelease(console_);
  }
  Tst_Console_Journal(const Tst_Console_Journal&) = delete;
  Tst_Console_Journal& operator=(const Tst_Console_Journal&) = delete;

  // The thread has a journal: its own, or the one opened here.
  bool ready() const { return ctx_ != nullptr && ctx_->journal != nullptr; }

 private:
  Base_Thread_Local* ctx_ = nullptr;
  ZRExtension* console_ = nullptr;
  ZRJournal* journal_ = nullptr;
};

#endif
