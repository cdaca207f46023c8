/*
 * Runs one optimisation command from start to finish: it creates the pool-backed main object,
 * prepares the command's instances, runs the chunks and releases what the pool does not own.
 * belu_main_instance_run drives the order: setup fills the command's maps and chunk list,
 * processing times and runs the optimisation, and teardown follows even when an earlier step
 * failed. Failures are caught in Guarded_Block scopes and come back as status numbers. The state
 * the steps share hangs on the command as all_instances, whose write locks are kept one record per
 * resolved data folder.
 */
#include "service/main_instance.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "base/array_list.h"
#include "base/command.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/forecast_instance.h"
#include "service/adapter_params.h"
#include "service/chunk.h"
#include "service/opt_service.h"

// Filled by each belu_setup_instances and set back to null in belu_main_instance_destroy before
// the pool goes, so no pointer from a finished run stays behind.
Belu_Instance* belu_placeholder_instance = nullptr;

namespace {

constexpr int32_t kDefaultEncoding = 29;

// The folder a data path names, resolved, when it exists; otherwise the text as it stands.
// Locks are shared by paths naming the same folder and by nothing else: on a case-sensitive
// file system two texts differing in case are two folders.
void canonical_path(const char* path, char (&resolved)[PATH_MAX]) {
  // A failed realpath may leave anything in the buffer, so the fallback writes it from the start.
  // The copy stops at PATH_MAX - 1 characters to keep room for the NUL.
  if (realpath(path, resolved) != nullptr) return;
  const size_t length = strnlen(path, PATH_MAX - 1);
  std::memcpy(resolved, path, length);
  resolved[length] = '\0';
}

// Creation and destruction of the locks both walk this table, so a slot added to
// Instance_Write_Locks must be listed here too; otherwise it gets neither a lock nor its
// first_write value.
constexpr Write_Lock_Slot Instance_Write_Locks::*kSlots[] = {
    &Instance_Write_Locks::bid_price_slot,      &Instance_Write_Locks::bid_price_vector_slot,
    &Instance_Write_Locks::ocpn_rev_fcst_slot,  &Instance_Write_Locks::overbooking_slot,
    &Instance_Write_Locks::price_decision_slot, &Instance_Write_Locks::protection_level_slot,
    &Instance_Write_Locks::status_slot,         &Instance_Write_Locks::dq_messages_slot};

void destroy_write_locks(All_Instances_Wrapper* all) {
  ZRHandle* h = zrGetHandle();
  Hash_Map& map = all->write_locks_by_path;
  Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
  while (it.has_next) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    auto* locks = static_cast<Instance_Write_Locks*>(entry->value);
    // Each pointer is cleared once its lock is destroyed, so a second pass over the same record
    // skips it. A slot whose lock was never made is skipped the same way.
    for (auto slot : kSlots) {
      if ((locks->*slot).lock != nullptr) h->zrLockDestroy((locks->*slot).lock);
      (locks->*slot).lock = nullptr;
    }
  }
}

// The command's fixed-size texts need not end in a NUL within their field.
int field_length(const char (&field)[1024]) {
  // A field without a NUL gives 1024, a length no terminated text can have; belu_run_command uses
  // that value to tell the two apart.
  return static_cast<int>(strnlen(field, 1024));
}

}  // namespace

extern "C" {

// Returns null when the pool or the object cannot be had, and a pool already made is then
// destroyed. The object lies in its own pool, so the pool is its only storage to release.
Belu_Main_Instance* belu_main_instance_create(ZRJournal* journal) {
  ZRPool* pool = base_create_memory_pool(nullptr, nullptr, "belu pool");
  if (pool == nullptr) return nullptr;
  auto* instance = static_cast<Belu_Main_Instance*>(base_pool_malloc(
      pool, sizeof(Belu_Main_Instance), __FILE__, __LINE__, "sizeof(Belu_Main_Instance)"));
  if (instance == nullptr) {
    base_destroy_memory_pool(pool);
    return nullptr;
  }
  instance->pool = pool;
  instance->journal = journal;
  instance->destroy = belu_main_instance_destroy;
  instance->run = belu_main_instance_run;

  ZRHandle* h = zrGetHandle();
  static constexpr char16_t kEncodingSetting[] = u"ZRNLS.JOV_SESSION_CEI";
  // Starting from -1 lets one test cover both a failed query and a setting without a usable value;
  // either way kDefaultEncoding goes to base_init. The length passed leaves out the literal's NUL:
  // 22 elements, 21 characters.
  int64_t value = -1;
  int64_t bytes = sizeof(value);
  const ZRStatus status =
      h->zrNameValueGet(h, kEncodingSetting, static_cast<int32_t>(std::size(kEncodingSetting) - 1),
                        ZR_NV_INT64, &value, &bytes);
  const bool no_encoding = status != ZR_OK || value == -1;
  const int32_t encoding = no_encoding ? kDefaultEncoding : static_cast<int32_t>(value);

  base_init(pool, journal, encoding, nullptr);
  if (journal == nullptr) {
    base_print(
        "WARNING: there is no journal defined in the thread, localization may not work as "
        "desired");
  }
  if (no_encoding) {
    base_print(
        "WARNING: there is no source encoding id detected in the thread, default latin "
        "encoding is used ");
  }
  ZRSystemInfo info{};
  if (get_system_info(&info) == ZR_OK && info.host_name_length >= 0 &&
      info.host_name_length < 256) {
    // A name of at most 255 units at up to four bytes each takes 1020 bytes, so the zeroed
    // 1025-byte buffer still ends in a NUL.
    char name[4 * 256 + 1] = {};
    base_from_wide(info.host_name, static_cast<size_t>(info.host_name_length), name);
    base_log("INFO", "HOSTNAME: %s\n", name);
  }
  return instance;
}

// base_term runs even for a null instance. Destroying the pool frees the instance itself, so the
// caller's pointer is dead from then on and the remaining calls must not use it.
void belu_main_instance_destroy(Belu_Main_Instance* instance) {
  base_term();
  if (instance == nullptr) return;
  belu_placeholder_instance = nullptr;
  base_destroy_memory_pool(instance->pool);
  base_release_queue_extension();
  base_term_io();
}

// Returns 0 on success, 1 when a failure escapes the first block, and otherwise what
// belu_process_command gave, such as -1 for a failed optimisation.
int belu_main_instance_run(Belu_Main_Instance*, Command* cmd, void*) {
  int status = 0;
  {
    Guarded_Block block;
    const bool ok = block.run_quiet([&] {
      belu_setup_instances(cmd);
      belu_main_instance_reset_adapter(cmd);
      base_get_thread_local()->command = cmd;
      status = belu_process_command(cmd);
    });
    if (!ok) {
      (void)get_thread_status();
      status = 1;
    }
  }
  {
    // Teardown has a block of its own so that it runs after a failed setup as well. A failure
    // inside it is absorbed and leaves the status of the run unchanged.
    Guarded_Block block;
    if (!block.run_quiet([&] { belu_main_instance_teardown(cmd); })) (void)get_thread_status();
  }
  return status;
}

int belu_process_command(Command* cmd) {
  adapter_clear_table_error();
  Timer_Stamp start{};
  timer_read(&start);
  int status = 0;
  {
    Guarded_Block block;
    const bool ok = block.run_quiet([&] {
      const int rc = belu_run_command(cmd);
      if (rc != 0) status = rc;
    });
    // Reached only by failures that belu_run_command did not catch itself; those it caught arrive
    // as a nonzero rc and have been reported there already.
    if (!ok) {
      base_print("ERROR: encountered an error while processing command\n");
      status = -1;
      block.report();
    }
  }
  // Taken after the guarded block, so elapsed_seconds is set for failed commands too.
  Timer_Stamp end{};
  timer_read(&end);
  cmd->elapsed_seconds = timer_elapsed_seconds(&start, &end);
  return status;
}

int belu_run_command(Command* cmd) {
  // A trace list without its NUL is treated as no list rather than read past its field.
  base_set_debug_flags(field_length(cmd->trace) < 1024 ? cmd->trace : nullptr);
  const int run_length = field_length(cmd->run);
  // The length test makes the match exact: "belu_opt" has 8 characters, while "belu_opt2" has 9
  // and is refused although its first 8 agree. The message prints with an explicit length because
  // the field may lack a NUL.
  if (run_length != 8 || std::memcmp(cmd->run, "belu_opt", 8) != 0) {
    base_print("invalid or missing run= parameter: %.*s\n", run_length, cmd->run);
    return -1;
  }
  Guarded_Block block;
  const bool ok = block.run_quiet([&] { belu_opt_service_process_chunks(cmd); });
  if (!ok) {
    base_print("ERROR: encountered an error while doing Optimization\n");
    block.report();
    return -1;
  }
  return 0;
}

// Must run before belu_process_command, which works on the chunk list and maps built here. Any
// failure leaves through the guarded block in belu_main_instance_run.
void belu_setup_instances(Command* cmd) {
  ZRPool* pool = base_get_pool();
  belu_placeholder_instance = static_cast<Belu_Instance*>(
      base_malloc(sizeof(Belu_Instance), __FILE__, __LINE__, "sizeof(Belu_Instance)"));

  Array_List_Struct& chunks = cmd->chunk_list;
  chunks.capacity = 1;
  chunks.by_value = 0;
  chunks.type_size = sizeof(void*);
  chunks.pool = pool;
  init_array_list(&chunks.data, &chunks.size, &chunks.capacity, chunks.type_size, 0, pool, __FILE__,
                  __LINE__);

  auto* all = static_cast<All_Instances_Wrapper*>(base_malloc(
      sizeof(All_Instances_Wrapper), __FILE__, __LINE__, "sizeof(All_Instances_Wrapper)"));
  cmd->all_instances = all;
  const int32_t buckets = cmd->instance_list_size;
  hash_map_record_init(&all->instances_by_id, buckets, hash_map_int_hash, hash_map_int_equal, pool);
  hash_map_record_init(&all->instances_by_forecast_key, buckets, hash_map_string_hash_nocase,
                       hash_map_string_equal_nocase, pool);
  hash_map_record_init(&all->forecast_instances_by_id, buckets, hash_map_int_hash,
                       hash_map_int_equal, pool);
  // Unlike the forecast keys, these paths are hashed and compared with case, in keeping with
  // canonical_path.
  hash_map_record_init(&all->write_locks_by_path, buckets, hash_map_string_hash,
                       hash_map_string_equal, pool);

  for (int32_t i = 0; i < cmd->instance_list_size; ++i) {
    const Meta_Instance& entry = cmd->instance_list[i];
    if (entry.instance_id < 1) base_log("ERROR", "Instance id cannot be negative. Aborting system");
    // One instance listed twice would be loaded, optimised and written twice, concurrently.
    if (hash_map_record_get(&all->instances_by_id, static_cast<Hash_Map_Key>(entry.instance_id)) !=
        nullptr) {
      base_log("ERROR",
               "Instance id %d appears more than once in the instance list. Aborting system",
               entry.instance_id);
    }
    Belu_Instance* instance =
        belu_instance_create(entry.instance_id, cmd->opt_start_period, cmd->opt_end_period,
                             cmd->current_period, cmd->workflow);
    // Only the first instance of a folder creates locks. If "/data/a" exists and two entries name
    // "/data/a" and "/data/a/", both resolve to "/data/a"; the second finds the record and shares
    // it, so writers to that folder meet at the same locks.
    if (belu_write_locks_for_path(cmd, entry.instance_path) == nullptr) {
      char resolved[PATH_MAX];
      char entry_path[sizeof(entry.instance_path) + 1] = {};
      std::memcpy(entry_path, entry.instance_path,
                  strnlen(entry.instance_path, sizeof(entry.instance_path)));
      canonical_path(entry_path, resolved);
      const size_t length = std::strlen(resolved);
      // The key needs storage of its own because resolved is a stack buffer that ends with this
      // block, while the map is used for the whole run.
      auto* key = static_cast<char*>(
          base_malloc(length + 1, __FILE__, __LINE__, "sizeof(char) * (strlen(path)+1)"));
      std::memcpy(key, resolved, length + 1);
      hash_map_record_put(&all->write_locks_by_path, reinterpret_cast<Hash_Map_Key>(key),
                          belu_opt_service_create_write_locks());
    }
    hash_map_record_put(&all->instances_by_id, static_cast<Hash_Map_Key>(entry.instance_id),
                        instance);
  }
  // Comes after the loop so that every listed instance is already registered when the chunks are
  // formed.
  utility_build_chunks(cmd);
  base_log("PERF", "Number of Chunks=%d\n", cmd->chunk_list.size);
}

void belu_main_instance_teardown(Command* cmd) {
  base_log("INFO", "Tearing down ZRUX instance\n");
  // The host's locks are objects of their own that the pool does not free; no task of the
  // run is left to take them.
  if (cmd != nullptr && cmd->all_instances != nullptr) {
    destroy_write_locks(cmd->all_instances);
    belu_forecast_instances_release(cmd->all_instances);
  }
  base_log("INFO", "  Tearing down connection pool\n");
  base_log("INFO", "Finished tearing down ZRUX instance\n");
}

int belu_main_instance_reset_adapter(Command*) {
  Base_Thread_Local* ctx = base_get_thread_local();
  // Drops only the thread's pointer and frees nothing, so processing starts without adapter
  // parameters left from earlier work on this thread.
  if (ctx != nullptr) ctx->adapter_params = nullptr;
  return 0;
}

Instance_Write_Locks* belu_opt_service_create_write_locks(void) {
  auto* locks = static_cast<Instance_Write_Locks*>(base_malloc(
      sizeof(Instance_Write_Locks), __FILE__, __LINE__, "sizeof(Instance_Write_Locks)"));
  ZRHandle* h = zrGetHandle();
  // Every slot gets its own lock, so writers of different tables in one folder do not wait for
  // each other, and starts with first_write at 1. The locks last until destroy_write_locks.
  for (auto slot : kSlots) {
    unsigned char attributes[24] = {};
    (locks->*slot).lock = h->zrLockCreate(h, attributes, 0, nullptr);
    (locks->*slot).first_write = 1;
  }
  return locks;
}

// Null means either a missing argument or no record for the folder; setup relies on the latter to
// decide when to create one.
Instance_Write_Locks* belu_write_locks_for_path(Command* cmd, const char* path) {
  if (cmd == nullptr || cmd->all_instances == nullptr || path == nullptr) return nullptr;
  // One byte more than the field, zeroed, so a path filling the whole field still ends in a NUL.
  // The lookup must resolve the text exactly as setup did for its keys, or the record is not
  // found.
  char entry_path[sizeof(Meta_Instance::instance_path) + 1] = {};
  std::memcpy(entry_path, path, strnlen(path, sizeof(Meta_Instance::instance_path)));
  char resolved[PATH_MAX];
  canonical_path(entry_path, resolved);
  return static_cast<Instance_Write_Locks*>(hash_map_record_get(
      &cmd->all_instances->write_locks_by_path, reinterpret_cast<Hash_Map_Key>(resolved)));
}

}  // extern "C"
