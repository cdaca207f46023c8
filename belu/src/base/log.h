// Levelled log, printing and the journal.
#ifndef BELU_BASE_LOG_H
#define BELU_BASE_LOG_H

#include <zr/zr.h>

#include <cstdarg>
#include <cstdint>

extern "C" {

void base_log(const char* level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void base_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void base_journal_log(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void base_journal_write_text(const char* text, ZRJournal* journal, ZRPool* pool);
void base_log_file_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
int base_debug_flag_enabled(const char* component);
// Whether component is enabled by list (the rule of base_debug_flag_enabled, for any list).
int base_debug_flag_in_list(const char* component, const char* list);
void base_set_debug_flags(const char* list);
void base_add_error_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Records text as it stands (no formatting).
void base_add_error_text(const char* text);
// Writes out what the thread's journal and standard output hold.
void base_flush_output(void);
// Whether errors are held on this thread (Base_Errors_Held).
bool base_errors_held(void);

ZRStatus journal_format_message(ZRJournal* journal, const char16_t* format, int32_t reserved,
                                char16_t* buffer, int32_t capacity, int32_t* length, ...);
ZRStatus journal_printf(ZRJournal* journal, int32_t type, const char16_t* text, int32_t count,
                        ...);
ZRStatus journal_get_message_text(ZRJournal* journal, uint32_t message_id, char16_t* buffer,
                                  int32_t capacity, int32_t* length, ...);
ZRStatus journal_issue_message(ZRJournal* journal, int32_t severity, uint32_t message_id, ...);
}

// While one lives on a thread, an error that ends the work ("ERROR" logs and failed checks) is
// raised with its text but not printed: the caller gives the text as the cause of a failure of
// its own, in one line. Nests.
class Base_Errors_Held {
 public:
  Base_Errors_Held();
  ~Base_Errors_Held();
  Base_Errors_Held(const Base_Errors_Held&) = delete;
  Base_Errors_Held& operator=(const Base_Errors_Held&) = delete;
};

// One recorded error message of a thread.
struct Base_Error_Message {
  Base_Error_Message* prev;
  Base_Error_Message* next;
  char* text;
};

#endif
