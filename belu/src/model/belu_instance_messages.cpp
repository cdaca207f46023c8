// Findings: catalog messages formatted through the thread's journal and logged, and in
// data-quality mode collected per thread and appended to the data path's dq_messages table;
// outside it, a finding about an instance shows in that instance's status.
#include <zr/zr.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/atomics.h"
#include "base/command.h"
#include "base/exception.h"
#include "base/lock_guard.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/text_case.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/forecast_instance.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"

namespace {

constexpr int32_t kMessageChars = 1024;  // the text the host formats, NUL included
constexpr int32_t kTextBytes = 2048;     // the same text in the thread's encoding
constexpr int32_t kCollectLimit = 5000;  // findings per thread and class

// The thread's journal; a thread without one opens a console journal on its first finding.
ZRJournal* thread_journal(Base_Thread_Local* ctx) {
  ZRHandle* h = zrGetHandle();
  if (ctx == nullptr) return h->zrDefaultJournal;
  if (ctx->journal == nullptr) {
    ZRExtension* console = h->zrLoadExtension(h, u"zrconio", 7, 0);
    ZRJournalAttributes attributes{};
    attributes.output = console;
    attributes.line_size = kMessageChars;
    ZRJournal* journal =
        console != nullptr ? h->zrJournalCreate(h, &attributes, 0, nullptr) : nullptr;
    if (journal == nullptr) {
      if (console != nullptr) h->zrExtensionRelease(console);
      return h->zrDefaultJournal;
    }
    ctx->journal = journal;
  }
  return ctx->journal;
}

char* copy_text(const char* text, const char* label) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(base_malloc(n, __FILE__, __LINE__, label));
  std::memcpy(copy, text, n);
  return copy;
}

bool below_limit(const Base_Thread_Local* ctx, int32_t severity) {
  const int32_t count = severity == DQ_SEVERITY_ERROR ? ctx->error_count : ctx->warning_count;
  return count < kCollectLimit;
}

void collect(Base_Thread_Local* ctx, int32_t instance_id, int32_t instance_type, int32_t severity,
             const char* table_name, const char* message) {
  auto* m = static_cast<DQ_Message*>(
      base_malloc(sizeof(DQ_Message), __FILE__, __LINE__, "sizeof(DQ_Message)"));
  m->instance_id = instance_id;
  m->instance_type = instance_type;
  m->message = copy_text(message, "sizeof(char) * (strlen(message_str) +1)");
  m->table_name = copy_text(table_name, "sizeof(char) * (strlen(table_nm) +1)");
  m->severity = severity;
  m->next = nullptr;
  if (ctx->dq_messages_tail != nullptr) {
    ctx->dq_messages_tail->next = m;
  } else {
    ctx->dq_messages_head = m;
  }
  ctx->dq_messages_tail = m;
}

// Appends the thread's findings to dq_messages in the thread's data path.
// Texts longer than their columns are cut by the writer, to whole characters.
void write_rows(Base_Thread_Local* ctx) {
  Output_Adapter_Params params = output_template_dq_messages_append;
  params.write_mode = OUTPUT_MODE_APPEND;
  Output_Adapter* out = output_adapter_create(&params, nullptr);
  // A shortage on the way unwinds through here: the writer goes with what it holds, its
  // statement and its connection on the staged table, which the findings are written through
  // again once the failed work has added its own.
  struct Destroy {
    Output_Adapter* out;
    ~Destroy() { output_adapter_destroy(out); }
  } destroy{out};
  for (DQ_Message* m = ctx->dq_messages_head; m != nullptr; m = m->next) {
    io_set_int(out, 0, m->instance_id);
    io_set_int(out, 1, m->instance_type);
    io_set_char(out, 2, m->table_name);
    io_set_char(out, 3, m->severity == DQ_SEVERITY_ERROR ? "ERROR" : "WARNING");
    io_set_char(out, 4, m->message);
    output_adapter_add_row(out);
  }
  output_adapter_close(out);
}

// Message 2 (an instance set to the fatal error state) as the catalog gives it, made while the
// catalog is loaded: the text before the instance's id and the text after it. Memory that runs
// out while an instance's work is done may leave none to format that line with, and every
// failed instance must still be told.
constexpr int64_t kIdMark = 2147483647;
char g_fatal_before[kTextBytes];
char g_fatal_after[kTextBytes];
std::atomic<bool> g_fatal_ready{false};

void prepare_fatal_line(ZRJournal* journal) {
  if (g_fatal_ready.load(std::memory_order_acquire)) return;
  char16_t wide[kTextBytes] = {};
  int32_t length = 0;
  if (journal_get_message_text(journal, belu_message_id(2), wide, kMessageChars, &length,
                               kIdMark) != ZR_OK) {
    return;
  }
  char text[kTextBytes];
  base_from_wide(wide, kTextBytes - 1, text);
  char mark[24];
  std::snprintf(mark, sizeof mark, "%lld", static_cast<long long>(kIdMark));
  const char* at = std::strstr(text, mark);
  if (at == nullptr) return;
  const size_t before = static_cast<size_t>(at - text);
  std::memcpy(g_fatal_before, text, before);
  g_fatal_before[before] = '\0';
  std::snprintf(g_fatal_after, sizeof g_fatal_after, "%s", at + std::strlen(mark));
  g_fatal_ready.store(true, std::memory_order_release);
}

void free_list(DQ_Message* m) {
  while (m != nullptr) {
    DQ_Message* next = m->next;
    base_free(m, sizeof(DQ_Message), __FILE__, __LINE__);
    m = next;
  }
}

// Sets the status bit of every instance a finding names: the optimisation instance of that
// id, or each one mapped to the forecast instance of that id, among the instances of the
// thread's data path (a row of one hotel's table that names another hotel's instance costs
// that hotel nothing). A finding that names no instance (-1) is about a table or the run.
void note_named(int32_t instance_id, int32_t instance_type, int32_t severity) {
  if (dq_mode || instance_id == -1) return;
  Base_Thread_Local* ctx = base_get_thread_local();
  Command* cmd = ctx != nullptr ? ctx->command : nullptr;
  if (cmd == nullptr || cmd->all_instances == nullptr) return;
  if (instance_type == DQ_INSTANCE_TYPE_FORECAST) {
    belu_for_each_mapped_instance(cmd, instance_id, [severity](Belu_Instance* in) {
      belu_instance_note_finding(in, severity);
    });
  } else {
    Belu_Instance* in = belu_data_path_instance(cmd, instance_id);
    if (in != nullptr) belu_instance_note_finding(in, severity);
  }
}

// Formats catalog message message_id with its arguments and logs it once; each of the count
// instances of ids is charged with it: collected in data-quality mode, else in its status.
void report(const int32_t* ids, int32_t count, int32_t instance_type, int32_t severity,
            const char* table_name, uint32_t message_id, va_list args) {
  Base_Thread_Local* ctx = base_get_thread_local();
  ZRJournal* journal = thread_journal(ctx);
  // Twice the host's characters, zeroed: the conversion reads the whole buffer.
  char16_t wide[kTextBytes] = {};
  int32_t length = 0;
  const ZRStatus status =
      journal->ops->zrJournalGetMessage(journal, message_id, wide, kMessageChars, &length, args);
  char text[kTextBytes];
  if (status == ZR_OK) {
    base_from_wide(wide, kTextBytes - 1, text);
  } else {
    // No catalog text: the finding is still reported, by its number.
    std::snprintf(text, sizeof text, "message %u of the engine's catalog (no text found)",
                  static_cast<unsigned>(message_id - BELU_MESSAGE_BASE));
  }
  for (int32_t k = 0; k < count; ++k) {
    if (dq_mode && ctx != nullptr && below_limit(ctx, severity)) {
      collect(ctx, ids[k], instance_type, severity, table_name, text);
    }
    // Messages 2 to 4 tell the state belu_instance_set_status sets: they add nothing to it.
    if (message_id < belu_message_id(2) || message_id > belu_message_id(4)) {
      note_named(ids[k], instance_type, severity);
    }
  }
  base_log(severity == DQ_SEVERITY_ERROR ? "DQE" : "DQW", "%s", text);
}

}  // namespace

extern "C" {

void belu_instance_note_finding(Belu_Instance* instance, int32_t severity) {
  // Data-quality mode leaves the status alone (the finding is its product), and a status row
  // once written is final.
  if (dq_mode || __atomic_load_n(&instance->status_written, __ATOMIC_ACQUIRE) != 0) return;
  const uint64_t bit = severity == DQ_SEVERITY_ERROR ? BELU_STATUS_ERROR : BELU_STATUS_WARNING;
  atomic_or(reinterpret_cast<int64_t*>(&instance->status), static_cast<int64_t>(bit));
}

void belu_instance_report_message(int32_t instance_id, int32_t instance_type, int32_t severity,
                                  const char* table_name, uint32_t message_id, ...) {
  va_list args;
  va_start(args, message_id);
  report(&instance_id, 1, instance_type, severity, table_name, message_id, args);
  va_end(args);
}

void belu_instance_report_message_to(const int32_t* instance_ids, int32_t count,
                                     int32_t instance_type, int32_t severity,
                                     const char* table_name, uint32_t message_id, ...) {
  const int32_t none = -1;
  va_list args;
  va_start(args, message_id);
  if (count > 0) {
    report(instance_ids, count, instance_type, severity, table_name, message_id, args);
  } else {
    report(&none, 1, instance_type, severity, table_name, message_id, args);
  }
  va_end(args);
}

void belu_instance_load_message_catalog(void) {
  // Message 1 takes no arguments; the catalog, once loaded, serves every message after.
  char16_t wide[kTextBytes] = {};
  int32_t length = 0;
  ZRJournal* journal = thread_journal(base_get_thread_local());
  (void)journal_get_message_text(journal, belu_message_id(1), wide, kMessageChars, &length);
  prepare_fatal_line(journal);
}

void belu_instance_say_fatal_without_memory(int32_t instance_id) {
  // On the stack and straight to standard output, whose buffer is there already.
  char line[2 * kTextBytes + 32];
  if (g_fatal_ready.load(std::memory_order_acquire)) {
    std::snprintf(line, sizeof line, "ERROR: %s%d%s\n", g_fatal_before, instance_id, g_fatal_after);
  } else {
    std::snprintf(line, sizeof line,
                  "ERROR: message 2 of the engine's catalog (no text found): "
                  "OPTIMIZATION_INSTANCE_ID=%d\n",
                  instance_id);
  }
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void belu_instance_add_dq_message(int32_t instance_id, int32_t instance_type, int32_t severity,
                                  const char* table_name, const char* message) {
  if (!dq_mode) {
    note_named(instance_id, instance_type, severity);
    return;
  }
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr || !below_limit(ctx, severity)) return;
  collect(ctx, instance_id, instance_type, severity, table_name, message);
}

void belu_instance_flush_dq_messages(Multi_Instance* multi_instance) {
  Base_Thread_Local* ctx = base_get_thread_local();
  BASE_ASSERT(ctx != nullptr);
  BASE_ASSERT(multi_instance != nullptr && multi_instance->write_locks != nullptr);
  Write_Lock_Slot& slot = multi_instance->write_locks->dq_messages_slot;
  DQ_Message* written = nullptr;
  {
    Lock_Guard hold(slot.lock);
    // dq_messages is never replaced: every run's findings are added to it.
    if (slot.first_write == 1) slot.first_write = 0;
    write_rows(ctx);
    written = ctx->dq_messages_head;
    ctx->dq_messages_head = nullptr;
    ctx->dq_messages_tail = nullptr;
  }
  free_list(written);
}

void belu_instance_flush_dq_messages_unlocked(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  BASE_ASSERT(ctx != nullptr);
  write_rows(ctx);
  DQ_Message* written = ctx->dq_messages_head;
  ctx->dq_messages_head = nullptr;
  ctx->dq_messages_tail = nullptr;
  free_list(written);
}

}  // extern "C"
