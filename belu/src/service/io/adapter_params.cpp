// Per-thread data access: the data path of the instances being processed, its partition folders,
// the table-services environment and the connection pools, plus the table-file operations and ...
#include "service/io/adapter_params.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/dates.h"
#include "base/exception.h"
#include "base/files.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "service/io/connection_pool.h"
#include "service/io/descriptor_budget.h"
#include "service/io/result_set.h"

namespace {

// Both extensions are kept without the dot: table_file puts it in, and adapter_find_table takes
// one more character off the name for it.
constexpr const char* kDataExtension = "qdxdat";
constexpr const char* kIndexExtension = "qdxndx";

// Process-wide: positive selects the threaded read mode, which the engine never asks for.
std::atomic<int> g_read_buffer_count{0};

// Cuts each text to empty, so rdbms_vendor() gives the empty dialect until a vendor is set.
// Whether a data path is set is told by qdx_data_path_set, which callers reset themselves.
void clear_texts(Adapter_Params* p) {
  p->data_path[0] = '\0';
  p->trans_path[0] = '\0';
  p->rdbms_vendor[0] = '\0';
  p->rdbms_server[0] = '\0';
  p->rdbms_instance[0] = '\0';
  p->rdbms_port[0] = '\0';
  p->rdbms_db[0] = '\0';
  p->rdbms_schema[0] = '\0';
  p->rdbms_schema_prefix[0] = '\0';
  p->rdbms_user[0] = '\0';
  p->rdbms_pass[0] = '\0';
}

// The id is a local, so the list has to take it by value: it is handed over by address with
// sizeof(int) and must not be kept as a pointer.
void append_partition(Adapter_Params* p, int id) {
  Array_List_Struct& l = p->partitions;
  insert_array_list(&l.data, &l.size, &l.capacity, &id, -1, sizeof(int), 1, l.pool, __FILE__,
                    __LINE__);
}

// Starts a new list without releasing an earlier one, so on a thread that already has a list
// adapter_term must run before adapter_init does again. Partition 0 goes in at once, ahead of what
// discover_partitions finds.
void make_partitions(Adapter_Params* p) {
  Array_List_Struct& l = p->partitions;
  l.data = nullptr;
  l.size = 0;
  l.capacity = 16;
  l.by_value = 1;
  l.type_size = sizeof(int);
  l.pool = base_get_pool();
  init_array_list(&l.data, &l.size, &l.capacity, sizeof(int), 1, l.pool, __FILE__, __LINE__);
  append_partition(p, 0);
}

// Only the size goes back to 0; the block and its pool stay in use. This needs a list that
// make_partitions has set up, and puts partition 0 first again.
void empty_partitions(Adapter_Params* p) {
  p->partitions.size = 0;
  append_partition(p, 0);
}

// The partition a member of the partition folder names, or 0 when it names none. Only the
// name a partition's folder has counts ("%d", or "n%d" for a negative id, as the folder of a
// partition is built): "2_old" beside "2" would read partition 2 twice, and "3x" would name a
// folder "3" that is not there.
int partition_id_of_name(const char* name) {
  const char* s = name;
  // The sign is taken off first and applied at the end: "n12" gives sign -1 and value 12, so -12.
  int sign = 1;
  if (*s == 'n') {
    sign = -1;
    ++s;
  }
  // This also refuses "0", which is in the list already, as well as "007" and a lone "n", where s
  // now stands on the terminator.
  if (*s < '1' || *s > '9') return 0;  // no digits, or a leading zero
  long value = 0;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return 0;
    value = value * 10 + (*s - '0');
    // Tested after each digit, so value is at most 2147483647 before the next multiplication and
    // cannot overflow a 64-bit long. "2147483648" is refused at its last digit.
    if (value > 2147483647L) return 0;
  }
  return static_cast<int>(sign * value);
}

// Adds the partitions that have a folder under "<data_path>/<hier_assoc_cd>". Both fields must be
// final by then, and the list must already hold partition 0, which stays the only one when that
// folder is missing.
void discover_partitions(Adapter_Params* p) {
  char folder[1100];
  std::snprintf(folder, sizeof folder, "%s/%d", p->data_path, p->hier_assoc_cd);
  if (!base_file_exists(folder)) return;
  Base_Dir_Iterator it;
  base_dir_iterator_init(&it, folder);
  while (it.has_next) {
    Base_Dir_Member* m = it.next_fn(&it);
    // A plain file named "2" is no partition; only folders count.
    if (!m->is_directory) continue;
    const int id = partition_id_of_name(m->member_name);
    if (id != 0) append_partition(p, id);
  }
  Array_List_Struct& l = p->partitions;
  trim_array_list(&l.data, &l.size, &l.capacity, sizeof(int), 1, l.pool, __FILE__, __LINE__);
}

// Runs its checks on the argument before the record changes, so a path refused here leaves the
// previous path and its partitions in place. Then it stores the path, settles hier_assoc_cd and
// rebuilds the partition list, in that order, because discover_partitions reads the first two.
void set_data_path(Adapter_Params* p, const char* data_path, int hier_assoc_cd) {
  base_assert(data_path != nullptr, "data_path != NULL", __FILE__, __LINE__, nullptr);
  // Comes before the look for the folder, so that a path with a bad character is reported for that
  // and not as one that does not exist.
  adapter_check_path_text(data_path, "QDX data path");
  // A data path the run opened is written through the folder it opened, wherever its name
  // leads by now: the run fails it when its tables can no longer be reached, not here.
  if (result_set_find(data_path) == nullptr && !base_file_exists(data_path)) {
    // Outside input: one error that says where the path is looked for.
    base_log("ERROR",
             "QDX data path '%s' does not exist (a data path of the instance table is relative to "
             "the folder zr runs in)\n",
             data_path);
  }
  base_assert(hier_assoc_cd == 0 || hier_assoc_cd == 1,
              "adapter_params->hier_assoc_cd == 0 || adapter_params->hier_assoc_cd == 1", __FILE__,
              __LINE__, nullptr);
  // The limit is set by trans_path, which has the same 1024 bytes but carries the suffix.
  // sizeof("/_trans") is 8 with its terminator, so 1016 characters are the longest path taken:
  // 1016 + 7 + 1 = 1024.
  if (std::strlen(data_path) + sizeof("/_trans") > sizeof p->data_path) {
    adapter_fail("strlen(data_path) < sizeof(adapter_params->data_path)", __FILE__, __LINE__,
                 "QDX data path '%s' is too long\n", data_path);
  }
  std::snprintf(p->data_path, sizeof p->data_path, "%s", data_path);
  std::snprintf(p->trans_path, sizeof p->trans_path, "%s/_trans", data_path);
  p->hier_assoc_cd = hier_assoc_cd;
  // A request for 0 holds only when the path has a folder "0"; otherwise it falls back to 1, and
  // the partitions are then looked for under "<path>/1".
  if (hier_assoc_cd == 0) {
    char zero[1100];
    std::snprintf(zero, sizeof zero, "%s/0", data_path);
    if (!base_file_exists(zero)) p->hier_assoc_cd = 1;
  }
  p->qdx_data_path_set = 1;
  // The old path's partitions must go before the new ones are added, or both sets would be read.
  empty_partitions(p);
  discover_partitions(p);
}

void lock_destroy(ZRLock** lock) {
  // The status is checked only after the pointer is cleared, so a failed destroy does not leave a
  // handle that a later adapter_term would destroy again.
  const ZRStatus zrs = zrGetHandle()->zrLockDestroy(*lock);
  *lock = nullptr;
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error destroying lock\n");
}

// Called by hash_map_free for the keys of out_path_to_part_id. The size is worked out from the
// text, so a key must have been allocated as exactly its length plus one and not been shortened
// since.
void free_out_path_key(ZRPool* pool, Hash_Map_Key key) {
  char* text = reinterpret_cast<char*>(key);
  BASE_POOL_FREE(pool, text, std::strlen(text) + 1);
}

// Without a folder it builds the bare file name, which the look-ups and base_remove take next to a
// separate folder argument. A name too long for the buffer is cut, not reported.
void table_file(char* buffer, size_t size, const char* folder, const char* table,
                const char* extension) {
  if (folder != nullptr) {
    std::snprintf(buffer, size, "%s/%s.%s", folder, table, extension);
  } else {
    std::snprintf(buffer, size, "%s.%s", table, extension);
  }
}

// What a member that is no file is, as a message names it.
const char* member_kind_text(int32_t kind) {
  // Each text completes the sentence "it is ..." in adapter_raise_not_a_table_file. They are
  // literals, so the caller may keep the pointer and must not free it.
  switch (kind) {
    case ZRIOE_KIND_DIRECTORY:
      return "a folder";
    case ZRIOE_KIND_PIPE:
      return "a FIFO";
    case ZRIOE_KIND_SOCKET:
      return "a socket";
    case ZRIOE_KIND_DEVICE:
      return "a device";
    case ZRIOE_KIND_BROKEN_LINK:
      return "a symbolic link that leads nowhere";
    case ZRIOE_KIND_CLOSED_LINK:
      return "a symbolic link whose target cannot be looked at";
    default:
      return "neither a file nor a folder";
  }
}

// A table's file looked for in a folder that could not be listed: the file may be there, so it
// is no absent table but one that cannot be read, told as such (which costs its data path).
[[noreturn]] void raise_look_up_failure(const char* folder, const char* name, const char* why) {
  char text[1600];
  std::snprintf(text, sizeof text,
                "cannot look for table file '%s/%s': its folder cannot be "
                "listed: %s",
                folder, name, why != nullptr ? why : "");
  result_set_name_descriptor_limit(text, sizeof text);
  adapter_raise_table_file_error(text);
}

}  // namespace

extern "C" {

// Callers rely on this not returning: set_data_path, for one, copies the path straight after its
// length check with no other branch. A message longer than 4095 characters is cut.
void adapter_fail(const char* expression, const char* module, int line, const char* format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  base_assert(0, expression, module, line, message);
  std::abort();  // not reached: the failed check ends the unit of work
}

const char* adapter_path_fault(const char* path) {
  for (const char* c = path; *c != '\0'; ++c) {
    // A plain char may be signed, and then the bytes of a UTF-8 name, such as 0xC3, would be
    // negative and pass for control characters.
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 32 || u == 127) return "holds a control character, which a data path cannot carry";
  }
  if (base_path_carried(path) == 0) {
    return "is named in bytes that the session encoding does not carry unchanged to the table "
           "services (a UTF-8 session carries UTF-8 names, a Latin-1 session ASCII names only)";
  }
  return nullptr;
}

// NULL passes without an error. The path may hold the very control character that is complained
// about, so it is logged in the form base_text_shown gives it.
void adapter_check_path_text(const char* path, const char* what) {
  if (path == nullptr) return;
  const char* fault = adapter_path_fault(path);
  if (fault == nullptr) return;
  char shown[1100];
  base_text_shown(path, std::strlen(path), shown, sizeof shown);
  base_log("ERROR", "%s '%s' %s\n", what, shown, fault);
}

// Stops at the first refused character. NULL passes, so an optional setting needs no test by the
// caller.
void adapter_check_setting_text(const char* text, const char* what, bool shown) {
  if (text == nullptr) return;
  for (const char* c = text; *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 32 || u == 127 || u == '\'' || u == '"' || u == '(' || u == ')' || u == ';') {
      // Stays empty when the value must not be shown, and the message then runs straight from the
      // setting's name to "holds a quote".
      char value[1100] = "";
      if (shown) {
        value[0] = ' ';
        value[1] = '\'';
        // Three bytes are kept back: the space and opening quote in front, and the closing quote
        // that strcat adds. With 1096 characters of text that makes 2 + 1096 + 1 + 1 = 1100.
        base_text_shown(text, std::strlen(text), value + 2, sizeof value - 3);
        std::strcat(value, "'");
      }
      adapter_fail("setting has no quote, parenthesis, semicolon or control character", __FILE__,
                   __LINE__,
                   "%s%s holds a quote, parenthesis, semicolon or control character, which a "
                   "database connection text cannot carry\n",
                   what, value);
    }
  }
}

// The record is made by the thread's first adapter_init and stays after adapter_term, which only
// empties it. The check therefore proves that a record is there, not that its environment or data
// path is set.
Adapter_Params* adapter_params(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  base_assert(ctx != nullptr && ctx->adapter_params != nullptr,
              "base_get_thread_local()->adapter_params != NULL", __FILE__, __LINE__, nullptr);
  return ctx->adapter_params;
}

const ZRTS* adapter_table_services(void) {
  Adapter_Params* p = adapter_params();
  // Unlike the record itself, the extension is gone after adapter_term, so a call between term and
  // the next init fails here.
  base_assert(p->zrets != nullptr, "adapter_params->zrets != NULL", __FILE__, __LINE__, nullptr);
  return static_cast<const ZRTS*>(zrGetHandle()->zrExtensionInterface(p->zrets));
}

// Rebuilds the texts, partitions and maps on each call, but creates the record, extension,
// environment and locks only where their pointer is null. Failures end in an assertion or an
// out-of-memory error, so the return value is 0 whenever it returns.
int adapter_init(const char* data_path, int hier_assoc_cd) {
  Base_Thread_Local* ctx = base_get_thread_local();
  base_assert(ctx != nullptr, "base_get_thread_local() != NULL", __FILE__, __LINE__, nullptr);
  ZRHandle* h = zrGetHandle();
  if (ctx->adapter_params == nullptr) {
    auto* p = static_cast<Adapter_Params*>(
        base_malloc(sizeof(Adapter_Params), __FILE__, __LINE__, "sizeof(Adapter_Params)"));
    // The zeroed pointers are what the null tests below go by to tell what still has to be
    // created.
    std::memset(p, 0, sizeof *p);
    p->hier_assoc_cd = 1;
    p->reserved_partition_id_mrk = RESERVED_PARTITION_ID_START;
    ctx->adapter_params = p;
  }
  Adapter_Params* p = ctx->adapter_params;
  make_partitions(p);
  p->qdx_data_path_set = 0;
  clear_texts(p);
  // Done before the table services are loaded, so a bad path fails without them. With no path,
  // hier_assoc_cd keeps the 1 it has in a new or emptied record.
  if (data_path != nullptr) set_data_path(p, data_path, hier_assoc_cd);

  if (p->zrets == nullptr) {
    p->zrets = h->zrLoadExtension(h, u"zredcm", 6, 0);
    base_assert(p->zrets != nullptr, "adapter_params->zrets != NULL", __FILE__, __LINE__,
                "Error loading ZRTS extension\n");
    base_log("io", "adapter_base: loaded ZRTS extension\n");
  }
  if (p->henv == nullptr) {
    // The environment is allocated through the extension's interface, so the extension must be
    // loaded first.
    const ZRTS* ts = static_cast<const ZRTS*>(h->zrExtensionInterface(p->zrets));
    // Lack of memory is told apart from other failures, so that it is raised as such and not as a
    // failed check.
    const ZRStatus zrs = ZRTSAllocEnv(ts, &p->henv, 0);
    if (zrs == ZR_E_NOMEM) base_out_of_memory();
    base_assert(ZRTS_SUCCEEDED(zrs), "ZRTS_SUCCEEDED(zrs)", __FILE__, __LINE__,
                "Error creating ZRTS environment handle\n");
    base_log("io", "adapter_base: allocated environment handle\n");
  }
  ZRPool* pool = base_get_pool();
  // The three maps, one for each connection mode, are all keyed by partition id and take their
  // memory from the thread's current pool.
  Hash_Map* maps[] = {&p->share_pools, &p->shrread_pools, &p->share_noauto_pools};
  for (Hash_Map* m : maps) {
    m->bucket_count = 32;
    m->hash_fn = hash_map_int_hash;
    m->equal_fn = hash_map_int_equal;
    m->pool = pool;
    hash_map_init(&m->buckets, &m->count, &m->bucket_count, pool, __FILE__, __LINE__);
  }
  unsigned char attributes[24] = {};
  if (p->shared_access_lck == nullptr) {
    p->shared_access_lck = h->zrLockCreate(h, attributes, 0, nullptr);
    // A lock is a host object: without memory for it, the work that needs it fails as memory
    // that runs out does.
    if (p->shared_access_lck == nullptr) base_out_of_memory();
    base_assert(p->shared_access_lck != nullptr, "adapter_params->shared_access_lck != NULL",
                __FILE__, __LINE__, "Error acquiring lock instance\n");
  }
  // This map is keyed by folder text, hence the string hash and comparison. Its keys and int
  // values are separate blocks that adapter_term frees.
  Hash_Map& out = p->out_path_to_part_id;
  out.bucket_count = 32;
  out.hash_fn = hash_map_string_hash;
  out.equal_fn = hash_map_string_equal;
  out.pool = pool;
  hash_map_init(&out.buckets, &out.count, &out.bucket_count, pool, __FILE__, __LINE__);
  if (p->out_path_to_part_id_lck == nullptr) {
    p->out_path_to_part_id_lck = h->zrLockCreate(h, attributes, 0, nullptr);
    // A lock is a host object: without memory for it, the work that needs it fails as memory
    // that runs out does.
    if (p->out_path_to_part_id_lck == nullptr) base_out_of_memory();
    base_assert(p->out_path_to_part_id_lck != nullptr,
                "adapter_params->out_path_to_part_id_lck != NULL", __FILE__, __LINE__,
                "Error acquiring lock instance\n");
  }
  return 0;
}

// Releases in reverse order of dependence: pooled connections, then the environment, then the
// locks, and last the extension that the other calls go through. The record stays allocated with
// its pointers cleared, so adapter_init can fill it again and a second call finds little to do.
void adapter_term(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr || ctx->adapter_params == nullptr) return;
  Adapter_Params* p = ctx->adapter_params;
  ZRHandle* h = zrGetHandle();
  int rdbms_count = 0;
  int oracle_count = 0;
  // Shared by both branches below. A failed free is logged and the pointer cleared all the same,
  // so the next adapter_init allocates a new environment.
  auto free_env = [&] {
    if (p->henv != nullptr && ZRTS_KIND_IS_(p->henv, ZRTS_HANDLE_ENV)) {
      if (!ZRTS_SUCCEEDED(ZRTSFreeEnv(p->henv))) {
        base_log("ERROR", " error freeing ZRTS environment handle\n");
      }
    }
    p->henv = nullptr;
  };
  if (p->shared_access_lck != nullptr) {
    adapter_exclusive_block(p->shared_access_lck, [&] {
      // Must come before free_env, since the pooled connections belong to the environment. Both
      // run under the lock that guards the pools, and the two counts feed the log line below.
      adapter_free_all_pools(&rdbms_count, &oracle_count, 0);
      free_env();
    });
    lock_destroy(&p->shared_access_lck);
  } else {
    // Without the lock there is nothing to hold, for instance when adapter_init failed after
    // allocating the environment but before creating the lock. The environment still has to go.
    free_env();
  }
  base_log("INFO", "    connection pool contained %d RDBMS connections (%d oracle connections)\n",
           rdbms_count, oracle_count);

  if (p->out_path_to_part_id_lck != nullptr) {
    adapter_exclusive_block(p->out_path_to_part_id_lck, [&] {
      Hash_Map& m = p->out_path_to_part_id;
      if (m.buckets != nullptr) {
        Hash_Map_Iterator it = hash_map_iterator(m.buckets, m.bucket_count);
        while (it.has_next) {
          Hash_Map_Entry* e = it.next(&it);
          // hash_map_free is given a function for the keys only, so the values are freed here
          // first, while the entries can still be reached.
          BASE_POOL_FREE(m.pool, e->value, sizeof(int));
        }
        hash_map_free(&m.buckets, &m.count, &m.bucket_count, m.pool, free_out_path_key);
      }
      // Reserved ids only name folders within one init/term: hand them out afresh.
      p->reserved_partition_id_mrk = RESERVED_PARTITION_ID_START;
    });
    lock_destroy(&p->out_path_to_part_id_lck);
  }

  Array_List_Struct& l = p->partitions;
  if (l.data != nullptr) free_array_list(&l.data, &l.size, &l.capacity, sizeof(int), l.pool);
  if (p->zrets != nullptr) {
    // Comes after the environment is freed, because ZRTSFreeEnv still needs the extension. The
    // pointer is cleared before the check, so a failed release is not tried twice.
    const ZRStatus zrs = h->zrExtensionRelease(p->zrets);
    p->zrets = nullptr;
    base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__,
                "Error destroying ZRTS extension\n");
  }
  clear_texts(p);
  p->qdx_data_path_set = 0;
  p->rdbms_connection_count = 0;
  // Back to the value of a new record, for an adapter_init that gives no data path.
  p->hier_assoc_cd = 1;
}

// Moves an initialised thread to another data path while its environment, locks and extension
// stay. Setting the same path again keeps the pools but still looks for the partitions anew.
void adapter_set_data_path(const char* data_path) {
  Adapter_Params* p = adapter_params();
  base_assert(data_path != nullptr, "data_path != NULL", __FILE__, __LINE__, nullptr);
  // Pooled connections of partition 0 and of the partition folders are bound to the old
  // path's folders; a reader or writer of the new path must not be handed one of them.
  if (p->qdx_data_path_set == 1 && std::strcmp(p->data_path, data_path) != 0 &&
      p->shared_access_lck != nullptr) {
    // The pools go before the path changes, and under their lock. The counts are of no interest
    // here, hence the null pointers.
    adapter_exclusive_block(p->shared_access_lck,
                            [&] { adapter_free_all_pools(nullptr, nullptr, 1); });
  }
  set_data_path(p, data_path, 1);
}

// The pointer leads into the thread's record, so its text changes with the next
// adapter_set_data_path and is emptied by adapter_term. Copy it to keep it longer.
const char* adapter_get_data_path(void) {
  Adapter_Params* p = adapter_params();
  base_assert(p->qdx_data_path_set == 1,
              "base_get_thread_local()->adapter_params->qdx_data_path_set == 1", __FILE__, __LINE__,
              nullptr);
  return p->data_path;
}

const char* adapter_get_trans_path(void) {
  Adapter_Params* p = adapter_params();
  base_assert(p->qdx_data_path_set == 1,
              "base_get_thread_local()->adapter_params->qdx_data_path_set == 1", __FILE__, __LINE__,
              nullptr);
  return p->trans_path;
}

// Partition 0 comes first, then the folders in the order the directory gave them. A change of data
// path refills the list, so no iterator should be kept across one.
Array_List_Iterator adapter_partition_iterator(void) {
  Array_List_Struct& l = adapter_params()->partitions;
  return iterator_array_list(l.data, l.size, l.capacity, sizeof(int), 1, l.pool);
}

// The database dialect of the thread's data access; native table files have an empty one.
static const char* rdbms_vendor() {
  const Base_Thread_Local* ctx = base_get_thread_local();
  // Tested here instead of left to the assertion in adapter_params(), so a date can be turned into
  // text on a thread that never called adapter_init.
  if (ctx == nullptr || ctx->adapter_params == nullptr) return "";
  const char* vendor = adapter_get_rdbms_vendor();
  return vendor != nullptr ? vendor : "";
}

char* dates_sql_date(int32_t date, char* buffer) {
  return dates_sql_date_for_vendor(date, buffer, rdbms_vendor());
}

char* dates_sql_datetime(double datetime, char* buffer) {
  return dates_sql_datetime_for_vendor(datetime, buffer, rdbms_vendor());
}

const char* adapter_get_rdbms_vendor(void) {
  return adapter_params()->rdbms_vendor;
}
const char* adapter_get_rdbms_schema(void) {
  return adapter_params()->rdbms_schema;
}
const char* adapter_get_rdbms_schema_prefix(void) {
  return adapter_params()->rdbms_schema_prefix;
}
int adapter_get_rdbms_output(void) {
  return adapter_params()->rdbms_output;
}

// Changes the read mode for all threads at once, unlike the settings in the per-thread record.
void adapter_set_read_buffer_count(int count) {
  g_read_buffer_count.store(count);
}
int adapter_get_read_buffer_count(void) {
  return g_read_buffer_count.load();
}

// The extension is loaded once and kept through base_set_queue_extension, so later calls find it
// there. The read buffer count goes back to 0 on each call, whether or not anything was loaded.
void adapter_load_queue_extension(void) {
  if (base_queue_extension() == nullptr) {
    ZRHandle* h = zrGetHandle();
    ZRExtension* zrequfh = h->zrLoadExtension(h, u"zrequ", 5, 0);
    base_assert(zrequfh != nullptr, "zrequfh != NULL", __FILE__, __LINE__,
                "Error loading ZREQU extension\n");
    base_set_queue_extension(zrequfh);
  }
  adapter_set_read_buffer_count(0);
}

ZRExtension* adapter_get_queue_extension(void) {
  return base_queue_extension();
}

// Looks for the data file only; an index without one does not make a table. The three results of
// base_find_file are kept apart: below 0 the folder could not be listed and the failure is raised,
// 0 is absent, and anything else is found.
int adapter_find_table(const char* folder, const char* table, char* found, size_t capacity) {
  if (folder == nullptr) folder = adapter_get_data_path();
  char name[400];
  table_file(name, sizeof name, nullptr, table, kDataExtension);
  char file[400];
  const char* why = nullptr;
  const int looked = base_find_file(folder, name, file, sizeof file, &why);
  if (looked < 0) raise_look_up_failure(folder, name, why);
  if (looked == 0) return 0;
  if (found != nullptr) {
    // Takes the dot and extension off the name as the folder spells it: "Sales.qdxdat" has 12
    // characters, and 12 - 6 - 1 leaves the 5 of "Sales".
    const size_t stem = std::strlen(file) - std::strlen(kDataExtension) - 1;
    // The terminator needs a byte too, so a stem as long as capacity does not fit. The answer is
    // then 0 and found is left untouched.
    if (stem >= capacity) return 0;
    std::memcpy(found, file, stem);
    found[stem] = '\0';
  }
  return 1;
}

int adapter_table_exists(const char* folder, const char* table) {
  // With no buffer to fill, the capacity of 0 is never looked at.
  return adapter_find_table(folder, table, nullptr, 0);
}

// Goes through base_find_member, which also reports the kind of what it found, so a folder or FIFO
// under the table's name is told apart from nothing at all.
int32_t adapter_look_up_table(const char* folder, const char* table, char* file, size_t capacity,
                              const char** what) {
  if (folder == nullptr) folder = adapter_get_data_path();
  char name[400];
  table_file(name, sizeof name, nullptr, table, kDataExtension);
  char found[400];
  int32_t kind = ZRIOE_KIND_OTHER;
  const char* why = nullptr;
  const int looked = base_find_member(folder, name, found, sizeof found, &kind, &why);
  if (looked < 0) raise_look_up_failure(folder, name, why);
  if (looked == 0) return ADAPTER_NO_TABLE;
  // Written before the kind is tested, so a caller can also name the member that turned out to be
  // no file.
  if (file != nullptr) std::snprintf(file, capacity, "%s/%s", folder, found);
  if (kind == ZRIOE_KIND_FILE) return ADAPTER_TABLE_FILE;
  if (what != nullptr) *what = member_kind_text(kind);
  return ADAPTER_NOT_A_TABLE_FILE;
}

int adapter_input_table_exists(const char* folder, const char* table) {
  char file[1500];
  const char* what = nullptr;
  const int32_t found = adapter_look_up_table(folder, table, file, sizeof file, &what);
  // Does not return, so below this line only a table file or nothing at all is left.
  if (found == ADAPTER_NOT_A_TABLE_FILE) adapter_raise_not_a_table_file(file, what);
  return found == ADAPTER_TABLE_FILE ? 1 : 0;
}

void adapter_raise_not_a_table_file(const char* file, const char* what) {
  char text[1600];
  std::snprintf(text, sizeof text, "table file '%s' is not a table file: it is %s", file, what);
  adapter_raise_table_file_error(text);
}

// Removes the data file and then the index, if there is one. A table without an index is normal
// and does not count against the result.
int adapter_delete_table(const char* folder, const char* table) {
  if (folder == nullptr) folder = adapter_get_data_path();
  char name[400];
  table_file(name, sizeof name, nullptr, table, kDataExtension);
  int ok = base_remove(folder, name);
  char index[1400];
  table_file(index, sizeof index, folder, table, kIndexExtension);
  if (base_file_exists(index)) {
    table_file(name, sizeof name, nullptr, table, kIndexExtension);
    // base_remove stands first, so the index is removed even when the data file could not be; with
    // the operands swapped, a failed first step would skip it.
    ok = base_remove(folder, name) && ok;
  }
  return ok;
}

// A null folder here means a path relative to the current folder, not the data path as in
// adapter_delete_table. The target is removed before the source is looked at, so source and target
// must differ, and a missing source returns 0 with the old target gone.
int adapter_copy_table(const char* src_folder, const char* src_table, const char* dst_folder,
                       const char* dst_table) {
  base_assert(src_table != nullptr && dst_table != nullptr,
              "src_table != NULL && dst_table != NULL", __FILE__, __LINE__, nullptr);
  char src_data[1400], src_index[1400], dst_data[1400], dst_index[1400];
  table_file(src_data, sizeof src_data, src_folder, src_table, kDataExtension);
  table_file(src_index, sizeof src_index, src_folder, src_table, kIndexExtension);
  table_file(dst_data, sizeof dst_data, dst_folder, dst_table, kDataExtension);
  table_file(dst_index, sizeof dst_index, dst_folder, dst_table, kIndexExtension);
  int ok = 1;
  if (base_file_exists(dst_data)) ok = base_remove(nullptr, dst_data) && ok;
  // The old index must go even if the source has none, or the new data would stand beside an index
  // made for other rows.
  if (base_file_exists(dst_index)) ok = base_remove(nullptr, dst_index) && ok;
  if (!base_file_exists(src_data)) return 0;
  base_copy_file(nullptr, src_data, nullptr, dst_data);
  // The copy's outcome is judged by whether the target is there afterwards.
  if (!base_file_exists(dst_data)) ok = 0;
  if (base_file_exists(src_index)) {
    base_copy_file(nullptr, src_index, nullptr, dst_index);
    if (!base_file_exists(dst_index)) ok = 0;
  }
  return ok;
}

}  // extern "C"
