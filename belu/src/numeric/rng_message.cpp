// The one gate of the generator's messages: the user's settings raise or lower their
// severity, hide the low ones and cap how many the process issues. The settings are read at
// every message, so a change counts from the next one.
#include <zr/zr.h>

#include <cstdarg>

#include "base/log.h"
#include "base/settings.h"
#include "numeric/rng.h"

namespace {

constexpr int64_t kDefaultBudget = 100;
constexpr int32_t kNote = 2;

// Consumes one message of the budget; false when it is spent.
bool within_budget(const char16_t* setting) {
  return zrnrlimit(setting, 0, kDefaultBudget) >= 0;
}

}  // namespace

extern "C" int32_t rng_message(int32_t severity, int32_t code, ...) {
  ZRJournal* journal = zrGetHandle()->zrDefaultJournal;
  if (journal == nullptr) return 0;
  const char16_t* const end = nullptr;
  if (severity == 0 || severity == 1) {
    severity = zrnrlook(u"OSENV.QDX_RNG_SEVERITY", 0, severity, u"ERROR", 4, u"WARN", 3, u"WARNING",
                        3, u"NOTE", 2, u"CHANGE", 1, u"ZERO", 0, end);
  }
  if (severity == 0 || severity == 1) {
    const int32_t lowest =
        zrnrlook(u"OSENV.QDX_RNG_MESSAGES", 0, 1, u"NO", 9, u"NONE", 9, u"ERROR", 4, u"ERRORS", 4,
                 u"WARN", 3, u"WARNING", 3, u"WARNINGS", 3, u"CHANGE", 1, u"CHANGED", 1, u"CHANGES",
                 1, u"NOTE", 0, u"NOTES", 0, u"YES", 0, u"ALL", 0, end);
    if (severity < lowest) return 0;
    if (!within_budget(u"OSENV.QDX_RNG_NOTE_LIMIT")) return 0;
    severity = kNote;
  } else if (severity == kNote) {
    if (!within_budget(u"OSENV.QDX_RNG_NOTE_LIMIT")) return 0;
  } else if (!within_budget(u"OSENV.QDX_RNG_ERROR_LIMIT")) {
    return 0;
  }
  va_list args;
  va_start(args, code);
  const ZRStatus rc =
      journal->ops->zrJournalIssue(journal, severity, static_cast<uint32_t>(code), args);
  va_end(args);
  if (rc != ZR_OK) journal_issue_message(journal, 4, static_cast<uint32_t>(rc));
  return rc;
}
