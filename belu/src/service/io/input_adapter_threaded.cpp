// The threaded read mode of the input reader: a producer thread fetches blocks into buffers and a
// consumer thread calls the row callback over them; the buffers travel through two queues of ...
#include "service/io/input_adapter_threaded.h"

#include <zr/zr.h>
#include <zr/zrequ.h>

#include <cstdio>
#include <cstring>

#include "base/atomics.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/io/adapter_params.h"

namespace {

// What both threads of one run share besides the adapter.
struct Pc_Run {
  Input_Adapter* adapter;
  Base_Thread_Local* parent;
  Command* cmd;
  char producer_name[64];
  char consumer_name[64];
};

ZREQUQueue* queue_of(void* queue) {
  return static_cast<ZREQUQueue*>(queue);
}

// Either thread may fail while the other runs; the flag is read after both have ended.
void set_pc_error(Input_Adapter* a) {
  __atomic_store_n(&a->pc_error, 1, __ATOMIC_SEQ_CST);
}

// The thread's failure is on record in pc_error before its "ERROR" line, which ends the
// thread's work; the line's own exception is absorbed here so the thread reaches its end.
void report_thread_failure(Input_Adapter* a, const char* format, const char* name) {
  set_pc_error(a);
  Guarded_Block block;
  block.run_quiet([&] { base_log("ERROR", format, name); });
}

ZREQUQueue* make_queue(int32_t capacity) {
  ZRExtension* zrequfh = adapter_get_queue_extension();
  base_assert(zrequfh != nullptr, "zrequfh != NULL", __FILE__, __LINE__,
              "Error loading ZREQU extension\n");
  ZRHandle* h = zrGetHandle();
  const auto* table = static_cast<const ZREQUInterface*>(h->zrExtensionInterface(zrequfh));
  ZREQUQueue* zrequh = nullptr;
  if (table != nullptr) {
    const ZREQUAttributes attributes = {1, capacity, 0, 0, 19};
    zrequh = table->zrequCreate(zrequfh, &attributes, 0, base_get_thread_name());
  }
  base_assert(zrequh != nullptr, "zrequh != NULL", __FILE__, __LINE__, "Error creating zrequ\n");
  return zrequh;
}

void put_empty(Input_Adapter* a, char* buffer) {
  const ZRStatus zrs = zrequPut(queue_of(a->empty_buffers), 0, buffer, 1);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__,
              "Error: unable to add empty buffer to queue\n");
}

// After a run every buffer is back in empty_buffers and full_buffers is empty, so the next
// piece starts as the first did.
void restore_queues(Input_Adapter* a) {
  ZREQUQueue* full = queue_of(a->full_buffers);
  ZREQUQueue* empty = queue_of(a->empty_buffers);
  ZRStatus zrs = zrequReset(full, ZREQU_RESET_EMPTY);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__,
              "Error resetting the producer/consumer queue (full_buffers)\n");
  zrs = zrequReset(empty, ZREQU_RESET_EMPTY);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__,
              "Error resetting the producer/consumer queue (empty_buffers)\n");
  while (zrequGet(full, nullptr, 0) != nullptr) {
  }
  if (zrequCount(empty) != a->num_buffers) {
    while (zrequGet(empty, nullptr, 0) != nullptr) {
    }
    for (int k = 0; k < a->num_buffers; ++k) put_empty(a, a->buffers[k]);
  }
  base_assert(zrequCount(full) == 0, "zrequCount(this->full_buffers) == 0", __FILE__, __LINE__,
              "Error emptying the producer/consumer queue\n");
  base_assert(zrequCount(empty) == a->num_buffers,
              "zrequCount(this->empty_buffers) == this->num_buffers", __FILE__, __LINE__,
              "Error re-filling the producer/consumer queue\n");
}

}  // namespace

extern "C" {

void input_adapter_threaded_init(Input_Adapter* a) {
  a->num_buffers = adapter_get_read_buffer_count();
  if (a->num_buffers <= 0) {
    a->num_buffers = 0;
    return;
  }
  a->empty_buffers = make_queue(a->num_buffers);
  a->full_buffers = make_queue(a->num_buffers);
  a->buffers = static_cast<char**>(base_malloc(sizeof(char*) * a->num_buffers, __FILE__, __LINE__,
                                               "this->num_buffers * sizeof(char*)"));
  for (int k = 0; k < a->num_buffers; ++k) {
    a->buffers[k] =
        static_cast<char*>(base_malloc(static_cast<uint64_t>(a->record_size) * a->block_rows,
                                       __FILE__, __LINE__, "this->record_size * block_rows"));
    put_empty(a, a->buffers[k]);
  }
}

void input_adapter_producer(void* argument) {
  auto* run = static_cast<Pc_Run*>(argument);
  Input_Adapter* a = run->adapter;
  base_init_thread(run->producer_name, run->parent->pool, run->parent);
  bool ok;
  {
    Guarded_Block block;
    ok = block.run([&] {
      for (;;) {
        const ZRStatus zrs = ZRTSFetch(a->hstmt);
        if (zrs == ZRTS_NO_DATA) break;
        adapter_print_diagnostics(zrs, a->hstmt, ZRTS_HANDLE_STMT);
        auto* buffer = static_cast<char*>(zrequGet(queue_of(a->empty_buffers), nullptr, 1));
        if (buffer == nullptr) {
          base_log("WARNING",
                   " producer thread '%s' is ceasing production -- it has detected its consumer "
                   "thread has terminated\n",
                   run->producer_name);
          break;
        }
        const int32_t rows = a->rows_fetched;
        std::memcpy(buffer, a->block, static_cast<size_t>(a->record_size) * rows);
        // A block that cannot be handed on would silently go missing from the read.
        const ZRStatus put = zrequPut(queue_of(a->full_buffers), rows, buffer, 1);
        base_assert(put == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__,
                    "Error: unable to add full buffer to queue\n");
      }
    });
  }
  if (!ok) {
    report_thread_failure(a, " producer thread '%s' encountered a fatal error\n",
                          run->producer_name);
  }
  zrequReset(queue_of(a->full_buffers), ZREQU_RESET_ENDED);
  base_term();
}

void input_adapter_consumer(void* argument) {
  auto* run = static_cast<Pc_Run*>(argument);
  Input_Adapter* a = run->adapter;
  base_init_thread(run->consumer_name, run->parent->pool, run->parent);
  bool ok;
  {
    Guarded_Block block;
    ok = block.run([&] {
      const int timed = base_debug_flag_enabled("io");
      int32_t rows = 0;
      while (auto* buffer = static_cast<char*>(zrequGet(queue_of(a->full_buffers), &rows, 1))) {
        a->current_buffer = buffer;
        for (int r = 0; r < rows; ++r) {
          a->total_rows += 1;
          a->partition_rows += 1;
          a->current_row = r;
          if (a->row_callback != nullptr) input_adapter_call_row_callback(a, run->cmd, timed);
        }
        put_empty(a, buffer);
      }
    });
  }
  if (!ok) {
    report_thread_failure(a, " consumer thread '%s' encountered a fatal error\n",
                          run->consumer_name);
  }
  // Wakes a producer waiting for an empty buffer once none is left.
  zrequReset(queue_of(a->empty_buffers), ZREQU_RESET_ENDED);
  base_term();
}

void input_adapter_run_threads(Input_Adapter* a) {
  Pc_Run run{};
  run.adapter = a;
  run.parent = base_get_thread_local();
  base_assert(run.parent != nullptr, "base_get_thread_local() != NULL", __FILE__, __LINE__,
              nullptr);
  run.cmd = run.parent->command;
  std::snprintf(run.producer_name, sizeof run.producer_name, "p_%s", a->table_name);
  std::snprintf(run.consumer_name, sizeof run.consumer_name, "c_%s", a->table_name);
  a->pc_error = 0;
  base_run_producer_consumer(run.producer_name, &run, input_adapter_producer, run.consumer_name,
                             &run, input_adapter_consumer);
  a->current_buffer = a->block;
  // The buffers go home before a failure is told, so the adapter stays usable for cleanup.
  restore_queues(a);
  if (a->pc_error) {
    adapter_fail("! this->pc_error", __FILE__, __LINE__,
                 "Error while reading table '%s' (see previous error message(s))\n", a->table_name);
  }
}

void input_adapter_threaded_free(Input_Adapter* a) {
  if (a->buffers != nullptr) {
    for (int k = 0; k < a->num_buffers; ++k) {
      base_free(a->buffers[k], static_cast<uint64_t>(a->record_size) * a->block_rows, __FILE__,
                __LINE__);
    }
    base_free(a->buffers, sizeof(char*) * a->num_buffers, __FILE__, __LINE__);
    a->buffers = nullptr;
  }
  for (void** queue : {&a->empty_buffers, &a->full_buffers}) {
    if (*queue == nullptr) continue;
    const ZRStatus zrs = zrequRelease(queue_of(*queue));
    *queue = nullptr;
    base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error destroying zrequ\n");
  }
  a->num_buffers = 0;
}

}  // extern "C"
