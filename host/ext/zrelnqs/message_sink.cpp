// CLP's lines go to the journal as plain 16-bit text, one write per line.
#include "message_sink.h"

#include <zr/host.h>

#include <algorithm>
#include <cstdarg>
#include <string>

#include "problem.h"

namespace zr::zrelnqs {

namespace {

// The journal's write takes a va_list; a literal text (count > 0) has no arguments to pass.
ZRStatus write_literal(ZRJournal* journal, const char16_t* text, int32_t count, ...) {
  va_list args;
  va_start(args, count);
  const ZRStatus status =
      journal->ops->zrJournalWrite(journal, ZR_JOURNAL_PLAIN, text, count, args);
  va_end(args);
  return status;
}

ZRStatus release(ZRLNQSSink* handle) {
  auto* sink = static_cast<Sink*>(handle);
  if (sink == nullptr || !sink->caller_holds) return ZRLNQS_E_INVALID;
  sink->caller_holds = false;
  sink->end_if_unheld();
  return ZR_OK;
}

const ZRLNQSSinkOps kSinkOps = {release};

}  // namespace

int Journal_Handler::print() {
  if (journal_ == nullptr) return 0;
  const std::u16string text = zr::host::utf8_to_utf16(messageBuffer());
  if (!text.empty()) write_literal(journal_, text.data(), static_cast<int32_t>(text.size()));
  return 0;
}

Sink::Sink(Problem* problem, ZRJournal* journal) : handler(journal), owner(problem) {
  ops = &kSinkOps;
}

bool Sink::end_if_unheld() {
  if (caller_holds || attached) return false;
  if (owner != nullptr) {
    auto& made = owner->made_sinks;
    made.erase(std::remove(made.begin(), made.end(), this), made.end());
  }
  delete this;
  return true;
}

}  // namespace zr::zrelnqs
