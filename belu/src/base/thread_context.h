// The per-thread base context: every thread that runs engine code owns one, bound to the
// host thread under one process-wide key.
#ifndef BELU_BASE_THREAD_CONTEXT_H
#define BELU_BASE_THREAD_CONTEXT_H

#include <zr/zr.h>

#include <cstdint>

// Declares the state record of one thread and the C-linkage functions that set it up, look it up
// and tear it down. The lookups take no argument, so code deep in a call chain reaches its pool,
// journal or name without being handed a context. The types declared ahead are used only through
// pointers, so their full definitions are not needed here.
struct Adapter_Params;
struct Command;
struct Base_Error_Message;
struct DQ_Message;
struct ZRIOEFile;

struct Base_Thread_Local {
  ZRThread* thread;
  // Holds at most 63 characters, as the terminator takes the last byte.
  char name[64];
  const char* debug_flags;
  ZRJournal* journal;
  ZRHandlerToken handler_token;
  void* handler_data;
  int32_t own_pool;
  int32_t encoding_id;
  ZRIOEFile* log_file;
  ZRPool* pool;
  int32_t alloc_trace;
  uint64_t alloc_bytes;
  uint64_t alloc_bytes_tag;
  uint64_t free_bytes;
  uint64_t free_bytes_tag;
  Adapter_Params* adapter_params;
  Command* command;
  Base_Thread_Local* parent;
  Base_Error_Message* error_messages_head;
  Base_Error_Message* error_messages_tail;
  DQ_Message* dq_messages_head;
  DQ_Message* dq_messages_tail;
  int32_t error_count;
  int32_t warning_count;
  int32_t journal_count;
};

extern "C" {

int base_init_io(void);
Base_Thread_Local* base_init(ZRPool* pool, ZRJournal* journal, int32_t encoding_id,
                             const char* debug_flags);
Base_Thread_Local* base_init_thread(const char* name, ZRPool* pool, Base_Thread_Local* parent);
// Needs a name of its own, because functions with C linkage cannot be overloaded on the extra
// data_path.
Base_Thread_Local* base_init_thread_with_path(const char* name, ZRPool* pool,
                                              Base_Thread_Local* parent, const char* data_path);
Base_Thread_Local* base_get_thread_local(void);
ZRPool* base_get_pool(void);
ZRJournal* base_get_journal(void);
const char* base_get_thread_name(void);
void base_poll_host(void);
void base_term(void);
void base_release_queue_extension(void);

// Process-wide handles of the base layer.
ZRExtension* base_file_extension(void);
ZRExtension* base_queue_extension(void);
void base_set_queue_extension(ZRExtension* extension);
}

#endif
