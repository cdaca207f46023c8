// The engine's main instance (made and destroyed once per statement) and the write locks of
// the run's data paths.
#include "service/runtime/main_instance.h"

#include <limits.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/array_list.h"
#include "base/command.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "service/io/result_set.h"
#include "service/runtime/chunk.h"

Belu_Instance* belu_placeholder_instance = nullptr;

namespace {

constexpr int32_t kDefaultEncoding = 29;

// Whether the host converts texts of this encoding id both ways. Every path, table value and
// message goes through it: with an id the host does not know they would all come out empty.
// The setting holds 8 bytes; an id is 4, so a larger value names no encoding (its low half
// would name another).
bool host_converts(ZRHandle* h, int64_t id, ZRJournal* journal) {
  if (id < INT32_MIN || id > INT32_MAX) return false;
  const ZRNLSService* nls = h->zrNLSService;
  const auto encoding = static_cast<int32_t>(id);
  return nls->zrnlsOpenDecoder(encoding, 0, journal) != nullptr &&
         nls->zrnlsOpenEncoder(encoding, 0, journal) != nullptr;
}

// The key of a data path's locks: the device and inode of the folder the run opened for it, so
// that every name of one folder (a link, a bind mount) shares them. The folder is looked up
// once, when the run opens it: a name pointed elsewhere later still finds the locks of the
// folder the run holds. A path the run did not open is keyed by its text.
void folder_key(const char* path, char (&key)[PATH_MAX]) {
  uint64_t device = 0, inode = 0;
  if (const Result_Set* set = result_set_find(path)) {
    result_set_identity(set, &device, &inode);
    std::snprintf(key, sizeof key, "\x01%ju:%ju", static_cast<uintmax_t>(device),
                  static_cast<uintmax_t>(inode));
    return;
  }
  const size_t length = strnlen(path, PATH_MAX - 1);
  std::memcpy(key, path, length);
  key[length] = '\0';
}

constexpr Write_Lock_Slot Instance_Write_Locks::*kSlots[] = {
    &Instance_Write_Locks::bid_price_slot,      &Instance_Write_Locks::bid_price_vector_slot,
    &Instance_Write_Locks::ocpn_rev_fcst_slot,  &Instance_Write_Locks::overbooking_slot,
    &Instance_Write_Locks::price_decision_slot, &Instance_Write_Locks::protection_level_slot,
    &Instance_Write_Locks::status_slot,         &Instance_Write_Locks::dq_messages_slot};

template <typename F>
void for_each_path(All_Instances_Wrapper* all, F&& fn) {
  Hash_Map& map = all->write_locks_by_path;
  Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
  while (it.has_next) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    fn(static_cast<Instance_Write_Locks*>(entry->value));
  }
}

void destroy_write_locks(All_Instances_Wrapper* all) {
  ZRHandle* h = zrGetHandle();
  for_each_path(all, [&](Instance_Write_Locks* locks) {
    for (auto slot : kSlots) {
      if ((locks->*slot).lock != nullptr) h->zrLockDestroy((locks->*slot).lock);
      (locks->*slot).lock = nullptr;
    }
  });
}

}  // namespace

extern "C" {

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
  int64_t value = -1;
  int64_t bytes = sizeof(value);
  const ZRStatus status =
      h->zrNameValueGet(h, kEncodingSetting, static_cast<int32_t>(std::size(kEncodingSetting) - 1),
                        ZR_NV_INT64, &value, &bytes);
  // A setting of another type (a text: "utf-8", "20 ", "") names no encoding id either: it is
  // refused like an id the host does not know, never taken for one that is not set.
  const bool not_a_number = status == ZR_E_WRONGTYPE;
  const bool no_encoding = !not_a_number && (status != ZR_OK || value == -1);
  const bool known = no_encoding || (!not_a_number && host_converts(h, value, journal));
  const int32_t encoding = no_encoding || !known ? kDefaultEncoding : static_cast<int32_t>(value);

  base_init(pool, journal, encoding, nullptr);
  if (not_a_number) {
    char16_t text[64] = {};
    int64_t text_bytes = sizeof text - sizeof(char16_t);
    h->zrNameValueGet(h, kEncodingSetting, static_cast<int32_t>(std::size(kEncodingSetting) - 1),
                      ZR_NV_TEXT16, text, &text_bytes);
    char converted[std::size(text) + 1] = {};
    base_from_wide(text, static_cast<size_t>(text_bytes) / sizeof(char16_t), converted);
    char shown[std::size(converted)] = {};
    base_text_shown(converted, std::strlen(converted), shown, sizeof shown);
    base_log("ERROR2",
             "the host setting ZRNLS.JOV_SESSION_CEI is '%s', which is no whole number (the id "
             "of a text encoding: 20 is UTF-8, 29 Latin-1): the engine does not start",
             shown);
    belu_main_instance_destroy(instance);
    return nullptr;
  }
  if (!known) {
    base_log("ERROR2",
             "the host setting ZRNLS.JOV_SESSION_CEI is %lld, which is no text encoding the host "
             "converts (20 is UTF-8, 29 Latin-1): the engine does not start",
             static_cast<long long>(value));
    // Undoes what the engine's initialisation holds too, as a destroyed instance does.
    belu_main_instance_destroy(instance);
    return nullptr;
  }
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
    char name[4 * 256 + 1] = {};
    base_from_wide(info.host_name, static_cast<size_t>(info.host_name_length), name);
    base_log("INFO", "HOSTNAME: %s\n", name);
  }
  return instance;
}

void belu_main_instance_destroy(Belu_Main_Instance* instance) {
  base_term();
  if (instance == nullptr) return;
  belu_placeholder_instance = nullptr;
  base_destroy_memory_pool(instance->pool);
  base_release_queue_extension();
  base_term_io();
}

int belu_main_instance_reset_adapter(Command*) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx != nullptr) ctx->adapter_params = nullptr;
  return 0;
}

Instance_Write_Locks* belu_opt_service_create_write_locks(void) {
  auto* locks = static_cast<Instance_Write_Locks*>(base_malloc(
      sizeof(Instance_Write_Locks), __FILE__, __LINE__, "sizeof(Instance_Write_Locks)"));
  ZRHandle* h = zrGetHandle();
  for (auto slot : kSlots) {
    unsigned char attributes[24] = {};
    (locks->*slot).lock = h->zrLockCreate(h, attributes, 0, nullptr);
    // A lock is a host object: without memory for it, the work that needs it fails as memory
    // that runs out does.
    if ((locks->*slot).lock == nullptr) base_out_of_memory();
    (locks->*slot).first_write = 1;
  }
  locks->path = nullptr;
  locks->last_chunk = -1;
  locks->left_out = 0;
  locks->published = 0;
  return locks;
}

void belu_write_locks_register_path(Command* cmd, const char* path) {
  if (cmd == nullptr || cmd->all_instances == nullptr || path == nullptr) return;
  if (belu_write_locks_for_path(cmd, path) != nullptr) return;
  char entry_path[sizeof(Meta_Instance::instance_path) + 1] = {};
  std::memcpy(entry_path, path, strnlen(path, sizeof(Meta_Instance::instance_path)));
  char resolved[PATH_MAX];
  folder_key(entry_path, resolved);
  const size_t length = std::strlen(resolved);
  auto* key = static_cast<char*>(
      base_malloc(length + 1, __FILE__, __LINE__, "sizeof(char) * (strlen(path)+1)"));
  std::memcpy(key, resolved, length + 1);
  Instance_Write_Locks* locks = belu_opt_service_create_write_locks();
  const size_t shown_length = std::strlen(entry_path);
  auto* shown = static_cast<char*>(
      base_malloc(shown_length + 1, __FILE__, __LINE__, "sizeof(char) * (strlen(path)+1)"));
  std::memcpy(shown, entry_path, shown_length + 1);
  locks->path = shown;
  hash_map_record_put(&cmd->all_instances->write_locks_by_path, reinterpret_cast<Hash_Map_Key>(key),
                      locks);
}

void belu_write_locks_for_each(Command* cmd, void (*fn)(Instance_Write_Locks*, void*),
                               void* context) {
  if (cmd == nullptr || cmd->all_instances == nullptr) return;
  for_each_path(cmd->all_instances, [&](Instance_Write_Locks* locks) { fn(locks, context); });
}

void belu_write_locks_destroy_all(All_Instances_Wrapper* all) {
  destroy_write_locks(all);
}

Instance_Write_Locks* belu_write_locks_for_path(Command* cmd, const char* path) {
  if (cmd == nullptr || cmd->all_instances == nullptr || path == nullptr) return nullptr;
  char entry_path[sizeof(Meta_Instance::instance_path) + 1] = {};
  std::memcpy(entry_path, path, strnlen(path, sizeof(Meta_Instance::instance_path)));
  char resolved[PATH_MAX];
  folder_key(entry_path, resolved);
  return static_cast<Instance_Write_Locks*>(hash_map_record_get(
      &cmd->all_instances->write_locks_by_path, reinterpret_cast<Hash_Map_Key>(resolved)));
}

}  // extern "C"
