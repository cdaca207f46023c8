// Levelled log, printing and the journal.
#include "base/log.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "base/vformat.h"

namespace {

constexpr size_t kLogScratch = 3072;
constexpr size_t kPrintScratch = 3328;
constexpr size_t kJournalTextScratch = 6400;
constexpr size_t kErrorScratch = 2048;
constexpr int32_t kJournalPiece = 1024;
constexpr int32_t kMessageLimit = 5000;
constexpr int32_t kPollEvery = 500;

// How many Base_Errors_Held scopes the thread is in.
thread_local int t_errors_held = 0;

// Widest thread name printed so far; only ever raised, by any thread.
std::atomic<size_t> g_widest_name{1};

enum class Level_Class { error, warning, debug };

Level_Class classify(const char* level, bool* aborts) {
  *aborts = strcasecmp(level, "ERROR") == 0;
  if (*aborts || strcasecmp(level, "DQE") == 0 || strcasecmp(level, "ERROR2") == 0 ||
      strcasecmp(level, "FATAL") == 0)
    return Level_Class::error;
  if (strcasecmp(level, "WARNING") == 0 || strcasecmp(level, "DQW") == 0)
    return Level_Class::warning;
  return Level_Class::debug;
}

// A formatted text in a scratch block of the thread's pool (counted like any allocation),
// or on the heap for a thread without context. The block is at least the usual scratch size
// and grows to fit a longer text, so nothing is cut.
class Scratch_Text {
 public:
  Scratch_Text(size_t minimum, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int needed = base_vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    length_ = needed > 0 ? static_cast<size_t>(needed) : 0;
    size_ = length_ + 1 > minimum ? length_ + 1 : minimum;
    text_ = static_cast<char*>(allocate(size_));
    base_vsnprintf(text_, size_, format, args);
  }
  ~Scratch_Text() { release(text_, size_); }
  Scratch_Text(const Scratch_Text&) = delete;
  Scratch_Text& operator=(const Scratch_Text&) = delete;

  char* text() { return text_; }
  size_t length() const { return length_; }
  void drop_trailing_newline() {
    if (length_ > 0 && text_[length_ - 1] == '\n') text_[--length_] = '\0';
  }

  static void* allocate(size_t size) {
    if (base_get_thread_local() != nullptr) return BASE_MALLOC(size);
    return ::operator new[](size);
  }
  static void release(void* block, size_t size) {
    if (base_get_thread_local() != nullptr) {
      BASE_FREE(block, size);
    } else {
      ::operator delete[](block);
    }
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  size_t length_ = 0;
};

ZRStatus write_journal(ZRJournal* journal, int32_t type, const char16_t* text, int32_t count) {
  return journal_printf(journal, type, text, count);
}

// Writes text to the journal as one write, or in pieces of 1,024 characters.
void write_pieces(ZRJournal* journal, int32_t type, const char* text, size_t length) {
  const size_t wide_bytes = 2 * (length + 1);
  auto* wide = static_cast<char16_t*>(
      Scratch_Text::allocate(wide_bytes < 2 * kPrintScratch ? 2 * kPrintScratch : wide_bytes));
  std::memset(wide, 0, wide_bytes);
  base_to_wide(text, wide);
  const int32_t n = static_cast<int32_t>(wide_string_length(wide));
  if (n < kJournalPiece) {
    write_journal(journal, type, wide, n);
  } else {
    for (int32_t at = 0; at < n; at += kJournalPiece) {
      const int32_t piece = n - at < kJournalPiece ? n - at : kJournalPiece;
      write_journal(journal, type, wide + at, piece);
    }
  }
  journal->ops->zrJournalFlush(journal);
  Scratch_Text::release(wide, wide_bytes < 2 * kPrintScratch ? 2 * kPrintScratch : wide_bytes);
}

void write_to_journal_counted(Base_Thread_Local* ctx, int32_t type, Scratch_Text& text) {
  text.drop_trailing_newline();
  ctx->journal_count += 1;
  write_pieces(ctx->journal, type, text.text(), text.length());
  if (ctx->journal_count > kPollEvery) {
    base_poll_host();
    ctx->journal_count = 0;
  }
}

void print_to_stdout(Base_Thread_Local* ctx, const char* text) {
  ZRHandle* h = zrGetHandle();
  const char* name = "";
  if (ctx != nullptr) {
    name = ctx->name;
  } else if (h != nullptr) {
    ZRThread* thread = h->zrGetThreadHandle(h);
    if (thread == nullptr) thread = h->zrDefaultThread;
    const char* host_name = thread ? h->zrThreadGetName(thread) : nullptr;
    if (host_name != nullptr) name = host_name;
  }
  const size_t length = std::strlen(name);
  size_t widest = g_widest_name.load();
  while (length > widest && !g_widest_name.compare_exchange_weak(widest, length)) {
  }
  if (length > widest) widest = length;
  int hour = 0, minute = 0;
  double second = 0;
  get_time_of_day(&hour, &minute, &second);
  std::printf("%02d:%02d:%02d ", hour, minute, static_cast<int>(second));
  std::printf("%s%*s %s", name, static_cast<int>(widest - length + 1), ":", text);
  std::fflush(stdout);
}

void vprint(const char* format, va_list args) {
  Base_Thread_Local* ctx = base_get_thread_local();
  Scratch_Text text(kPrintScratch, format, args);
  // The log file gets the text as formatted, newline included.
  base_log_file_write("%s", text.text());
  if (ctx != nullptr && ctx->journal != nullptr) {
    write_to_journal_counted(ctx, ZR_JOURNAL_PLAIN, text);
  } else {
    print_to_stdout(ctx, text.text());
  }
}

void vjournal_log(int type, const char* format, va_list args) {
  Base_Thread_Local* ctx = base_get_thread_local();
  Scratch_Text text(kPrintScratch, format, args);
  if (ctx == nullptr || ctx->journal == nullptr) {
    // Without a journal the text still reaches the user.
    print_to_stdout(ctx, text.text());
    return;
  }
  base_log_file_write("%s", text.text());
  write_to_journal_counted(ctx, type, text);
}

void append_error_message(Base_Thread_Local* ctx, const char* text) {
  auto* block = static_cast<char*>(BASE_MALLOC(kErrorScratch));
  std::strncpy(block, text, kErrorScratch - 1);
  size_t n = std::strlen(block);
  while (n > 0 && block[n - 1] == '\n') block[--n] = '\0';
  auto* message = static_cast<Base_Error_Message*>(BASE_MALLOC(sizeof(Base_Error_Message)));
  message->text = block;
  message->prev = ctx->error_messages_tail;
  if (ctx->error_messages_tail != nullptr) {
    ctx->error_messages_tail->next = message;
  } else {
    ctx->error_messages_head = message;
  }
  ctx->error_messages_tail = message;
  ctx->error_count += 1;
}

}  // namespace

extern "C" {

void base_log(const char* level, const char* format, ...) {
  Base_Thread_Local* ctx = base_get_thread_local();
  bool aborts = false;
  const Level_Class kind = classify(level, &aborts);
  if (kind == Level_Class::debug && !base_debug_flag_enabled(level)) return;
  va_list args;
  va_start(args, format);
  Scratch_Text message(kLogScratch, format, args);
  va_end(args);
  if (kind == Level_Class::debug) {
    base_print("%s: %s", level, message.text());
  } else if (aborts && t_errors_held > 0) {
    // Held: the text goes with the exception to the caller, who tells it.
  } else {
    const bool is_error = kind == Level_Class::error;
    const char* prefix = is_error ? "ERROR" : "WARNING";
    if (ctx == nullptr) {
      base_print("%s: %s\n", prefix, message.text());
    } else {
      int32_t& count = is_error ? ctx->error_count : ctx->warning_count;
      if (count <= kMessageLimit) {
        count += 1;
        if (ctx->journal != nullptr) {
          base_journal_log(is_error ? ZR_JOURNAL_ERROR : ZR_JOURNAL_WARNING, "%s\n",
                           message.text());
        } else {
          base_print("%s: %s\n", prefix, message.text());
        }
      }
    }
  }
  if (aborts) {
    // Also when the limit dropped the message. The host copies the text before unwinding,
    // and unwinding frees the scratch block.
    message.drop_trailing_newline();
    base_raise(ZR_EXC_ERROR_LOGGED, message.text());
  }
}

Base_Errors_Held::Base_Errors_Held() {
  ++t_errors_held;
}

Base_Errors_Held::~Base_Errors_Held() {
  --t_errors_held;
}

bool base_errors_held() {
  return t_errors_held > 0;
}

void base_flush_output(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx != nullptr && ctx->journal != nullptr) ctx->journal->ops->zrJournalFlush(ctx->journal);
  std::fflush(stdout);
}

void base_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void base_journal_log(int type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vjournal_log(type, format, args);
  va_end(args);
}

void base_journal_write_text(const char* text, ZRJournal* journal, ZRPool* pool) {
  // Works on a copy: the caller's text is left as it is.
  const size_t length = std::strlen(text);
  const size_t size = length + 1 > kJournalTextScratch ? length + 1 : kJournalTextScratch;
  auto* copy = static_cast<char*>(BASE_POOL_MALLOC(pool, size));
  std::memcpy(copy, text, length + 1);
  size_t n = length;
  if (n > 0 && copy[n - 1] == '\n') copy[--n] = '\0';
  if (journal != nullptr) write_pieces(journal, ZR_JOURNAL_PLAIN, copy, n);
  BASE_POOL_FREE(pool, copy, size);
}

void base_log_file_write(const char* /*format*/, ...) {
  // No operation of the engine opens a log file; with none open there is nothing to do.
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr || ctx->log_file == nullptr) return;
}

int base_debug_flag_enabled(const char* component) {
  Base_Thread_Local* ctx = base_get_thread_local();
  return ctx == nullptr ? 0 : base_debug_flag_in_list(component, ctx->debug_flags);
}

int base_debug_flag_in_list(const char* component, const char* list_text) {
  if (list_text == nullptr) return 0;
  if (std::strcmp(component, "_all_") == 0) return 1;
  if (list_text[0] == '\0') return 0;
  char list[1024];
  std::strncpy(list, list_text, sizeof(list) - 1);
  list[sizeof(list) - 1] = '\0';
  // Every blank ends a token, so two blanks in a row (or a trailing one) make an empty
  // token, which occurs in every component name.
  char* token = list;
  for (;;) {
    char* blank = std::strchr(token, ' ');
    if (blank != nullptr) *blank = '\0';
    if (std::strstr(component, token) != nullptr) return 1;
    if (std::strcmp(token, "_all_") == 0) return 1;
    if (blank == nullptr) break;
    token = blank + 1;
  }
  return 0;
}

void base_set_debug_flags(const char* list) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx != nullptr) ctx->debug_flags = list;
}

void base_add_error_message(const char* format, ...) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr) return;
  va_list args;
  va_start(args, format);
  Scratch_Text text(kErrorScratch, format, args);
  va_end(args);
  append_error_message(ctx, text.text());
}

void base_add_error_text(const char* text) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr) return;
  append_error_message(ctx, text);
}

ZRStatus journal_format_message(ZRJournal* journal, const char16_t* format, int32_t reserved,
                                char16_t* buffer, int32_t capacity, int32_t* length, ...) {
  va_list args;
  va_start(args, length);
  const ZRStatus status =
      journal->ops->zrJournalFormat(journal, format, reserved, buffer, capacity, length, args);
  va_end(args);
  return status;
}

ZRStatus journal_printf(ZRJournal* journal, int32_t type, const char16_t* text, int32_t count,
                        ...) {
  va_list args;
  va_start(args, count);
  const ZRStatus status = journal->ops->zrJournalWrite(journal, type, text, count, args);
  va_end(args);
  return status;
}

ZRStatus journal_get_message_text(ZRJournal* journal, uint32_t message_id, char16_t* buffer,
                                  int32_t capacity, int32_t* length, ...) {
  va_list args;
  va_start(args, length);
  const ZRStatus status =
      journal->ops->zrJournalGetMessage(journal, message_id, buffer, capacity, length, args);
  va_end(args);
  return status;
}

ZRStatus journal_issue_message(ZRJournal* journal, int32_t severity, uint32_t message_id, ...) {
  va_list args;
  va_start(args, message_id);
  const ZRStatus status = journal->ops->zrJournalIssue(journal, severity, message_id, args);
  va_end(args);
  return status;
}

}  // extern "C"
