// Which data path (data library) of a run each instance belongs to.
#include "model/data_path_index.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/command.h"
#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "service/io/adapter_params.h"
#include "service/runtime/main_instance.h"

namespace {

// Values of the index's maps are ordinal + 1, so that "not found" (NULL) stays apart.
void* ordinal_value(int32_t ordinal) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(ordinal) + 1);
}

int32_t ordinal_of(void* value) {
  return value == nullptr ? -1 : static_cast<int32_t>(reinterpret_cast<intptr_t>(value) - 1);
}

// Takes room for at least one element, so a count of 0 still gives an array. Callers count on the
// pool's memory being zeroed.
template <typename T>
T* pool_array(ZRPool* pool, int32_t n, const char* label) {
  const uint64_t count = n > 0 ? static_cast<uint64_t>(n) : 1;
  return static_cast<T*>(base_pool_malloc(pool, sizeof(T) * count, __FILE__, __LINE__, label));
}

// Works in passes over the instance list: give each distinct path an ordinal, count the entries
// per path, size the arrays from the counts, then fill them with the instance records. The caller
// holds build_mutex and publishes the result.
Data_Path_Index* build(Command* cmd, All_Instances_Wrapper* all) {
  // The index lives as long as the run's other maps, whichever thread builds it.
  ZRPool* pool = all->instances_by_id.pool;
  const int32_t n = cmd->instance_list_size;
  auto* index = static_cast<Data_Path_Index*>(base_pool_malloc(
      pool, sizeof(Data_Path_Index), __FILE__, __LINE__, "sizeof(Data_Path_Index)"));
  hash_map_record_init(&index->ordinal_by_path, 8, hash_map_string_hash, hash_map_string_equal,
                       pool);
  hash_map_record_init(&index->ordinal_by_instance, n > 0 ? n : 1, hash_map_int_hash,
                       hash_map_int_equal, pool);

  // Remembers the ordinal of each entry, so that the later passes need no second path lookup.
  auto* ordinal_of_entry = pool_array<int32_t>(pool, n, "sizeof(int32_t) * instance_list_size");
  for (int32_t i = 0; i < n; ++i) {
    const Meta_Instance& entry = cmd->instance_list[i];
    // The list's texts need not end in a NUL within their field.
    char path[sizeof entry.instance_path + 1] = {};
    // The buffer is one byte longer than the field and starts zeroed, so even a path that fills
    // its field ends in a NUL.
    std::memcpy(path, entry.instance_path, strnlen(entry.instance_path, sizeof path - 1));
    int32_t ordinal = ordinal_of(
        hash_map_record_get(&index->ordinal_by_path, reinterpret_cast<Hash_Map_Key>(path)));
    if (ordinal < 0) {
      // Ordinals follow the first appearance in the list: paths A, B, A get 0, 1, 0.
      ordinal = index->path_count++;
      const size_t length = std::strlen(path) + 1;
      // The map keeps the key's address, and path is gone after this round of the loop, so a new
      // path needs its own copy in the pool.
      auto* key = static_cast<char*>(
          base_pool_malloc(pool, length, __FILE__, __LINE__, "sizeof(char) * (strlen(path)+1)"));
      std::memcpy(key, path, length);
      hash_map_record_put(&index->ordinal_by_path, reinterpret_cast<Hash_Map_Key>(key),
                          ordinal_value(ordinal));
    }
    ordinal_of_entry[i] = ordinal;
    hash_map_record_put(&index->ordinal_by_instance, static_cast<Hash_Map_Key>(entry.instance_id),
                        ordinal_value(ordinal));
  }

  const int32_t paths = index->path_count;
  index->instance_counts = pool_array<int32_t>(pool, paths, "sizeof(int32_t) * path_count");
  index->service_start_mode = pool_array<int32_t>(pool, paths, "sizeof(int32_t) * path_count");
  index->instances = pool_array<Belu_Instance**>(pool, paths, "sizeof(Belu_Instance**) * paths");
  index->column_findings = pool_array<uint32_t>(pool, paths, "sizeof(uint32_t) * path_count");
  index->forecasts = pool_array<Path_Forecasts*>(pool, paths, "sizeof(Path_Forecasts*) * paths");
  // Counts list entries, which is the most a path's array can need; entries without an instance
  // record are dropped only later.
  for (int32_t i = 0; i < n; ++i) ++index->instance_counts[ordinal_of_entry[i]];
  for (int32_t p = 0; p < paths; ++p) {
    index->instances[p] =
        pool_array<Belu_Instance*>(pool, index->instance_counts[p], "sizeof(Belu_Instance*) * n");
    // From here on the count serves as the fill position. A path with 3 entries, one of them
    // without a record, has 3 slots and ends with a count of 2.
    index->instance_counts[p] = 0;
    // -1 stands for a mode not set yet; 0 would look like a mode somebody had set.
    index->service_start_mode[p] = -1;
  }
  for (int32_t i = 0; i < n; ++i) {
    auto* instance = static_cast<Belu_Instance*>(hash_map_record_get(
        &all->instances_by_id, static_cast<Hash_Map_Key>(cmd->instance_list[i].instance_id)));
    if (instance == nullptr) continue;
    const int32_t p = ordinal_of_entry[i];
    index->instances[p][index->instance_counts[p]++] = instance;
  }
  // The size has to repeat the minimum of one element that pool_array applied.
  base_pool_free(pool, ordinal_of_entry, sizeof(int32_t) * (n > 0 ? n : 1), __FILE__, __LINE__);
  return index;
}

std::mutex build_mutex;

// The path comes from the calling thread's adapter parameters, so the "current" functions below
// can answer differently on each thread. NULL means the thread has no path set.
const char* current_data_path() {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr || ctx->adapter_params == nullptr) return nullptr;
  if (ctx->adapter_params->qdx_data_path_set != 1) return nullptr;
  return ctx->adapter_params->data_path;
}

// Bounded by the field size because a path that fills its field has no NUL to stop at.
bool same_path(const Meta_Instance& a, const Meta_Instance& b) {
  return std::strncmp(a.instance_path, b.instance_path, sizeof a.instance_path) == 0;
}

// One error for the data path of entry `first`, left out of the run for `why`, naming the ids
// of every entry from it on that names the same path.
void report_left_out_path(const Command* cmd, const uint8_t* left_out, int32_t first,
                          const char* why) {
  const Meta_Instance& entry = cmd->instance_list[first];
  String_Buffer* ids = string_buffer_create();
  int32_t count = 0;
  for (int32_t k = first; k < cmd->instance_list_size; ++k) {
    if (left_out[k] == 0 || !same_path(cmd->instance_list[k], entry)) continue;
    // Large enough for the longest piece: two characters of separator, 11 for -2147483648 and the
    // NUL make 14.
    char id[16];
    std::snprintf(id, sizeof id, "%s%d", count > 0 ? ", " : "", cmd->instance_list[k].instance_id);
    string_buffer_append(ids, id);
    ++count;
  }
  char* text = string_buffer_to_string(ids);
  // Outside text: control characters are shown as '?', so the error stays one journal line.
  char shown[sizeof entry.instance_path + 1] = {};
  base_text_shown(entry.instance_path, strnlen(entry.instance_path, sizeof entry.instance_path),
                  shown, sizeof shown);
  base_print("ERROR: QDX data path '%s' %s: instance%s %s %s left out of the run\n", shown, why,
             count > 1 ? "s" : "", text, count > 1 ? "are" : "is");
  // The size of the text is read from ids, so ids has to be freed after it.
  base_free(text, static_cast<uint64_t>(ids->buffer_size) + 1, __FILE__, __LINE__);
  string_buffer_free(ids);
}

// Why the data path `path` cannot be run, or NULL when it can.
const char* path_left_out_why(const char* path) {
  // A file where the folder should be is no data path either.
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  if (::stat(path, &st) != 0) {
    return "does not exist (a data path of the instance table is relative to the folder zr runs "
           "in)";
  }
  if (!S_ISDIR(st.st_mode)) {
    return "is not a folder (a data path of the instance table is relative to the folder zr "
           "runs in)";
  }
  return adapter_path_fault(path);
}

}  // namespace

extern "C" {

// Drops the entries whose path cannot be run and reports each such path once. It has to run before
// the first belu_data_path_index call: the index is built once from this list and would keep the
// dropped paths.
void belu_leave_out_missing_data_paths(Command* cmd) {
  const int32_t n = cmd->instance_list_size;
  if (n < 1) return;
  const uint64_t bytes = static_cast<uint64_t>(n);
  auto* left_out = static_cast<uint8_t*>(
      base_malloc(bytes, __FILE__, __LINE__, "sizeof(uint8_t) * instance_list_size"));
  // The reason of each entry left out; the texts are constants.
  const char** why = static_cast<const char**>(
      base_malloc(sizeof(const char*) * bytes, __FILE__, __LINE__, "sizeof(char*) * n"));
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Meta_Instance& entry = cmd->instance_list[i];
    char path[sizeof entry.instance_path + 1] = {};
    std::memcpy(path, entry.instance_path, strnlen(entry.instance_path, sizeof path - 1));
    why[i] = path_left_out_why(path);
    left_out[i] = why[i] != nullptr ? 1 : 0;
    if (left_out[i] == 0) ++kept;
  }
  // With no path left, the run ends on the first one's error when it is set up.
  if (kept > 0 && kept < n) {
    // Reporting comes before the list is compacted, because left_out and why are addressed by the
    // old positions.
    for (int32_t i = 0; i < n; ++i) {
      if (left_out[i] == 0) continue;
      bool reported = false;
      for (int32_t j = 0; j < i && !reported; ++j) {
        // An earlier entry with the same path has already named this one's id. With bad path A at
        // entries 0 and 2, entry 0 reports both ids and entry 2 stays silent.
        reported = left_out[j] != 0 && same_path(cmd->instance_list[j], cmd->instance_list[i]);
      }
      if (!reported) report_left_out_path(cmd, left_out, i, why[i]);
    }
    kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (left_out[i] != 0) continue;
      // Moves kept entries forward in place and in order. kept never exceeds i, so no entry is
      // overwritten before it has been read.
      if (kept != i) cmd->instance_list[kept] = cmd->instance_list[i];
      ++kept;
    }
    cmd->instance_list_size = kept;
  }
  base_free(why, sizeof(const char*) * bytes, __FILE__, __LINE__);
  base_free(left_out, bytes, __FILE__, __LINE__);
}

// Builds the index on first use and returns the same one afterwards. Once it is published, callers
// get it without taking the lock.
Data_Path_Index* belu_data_path_index(Command* cmd) {
  base_assert(cmd != nullptr && cmd->all_instances != nullptr,
              "cmd != NULL && cmd->all_instances != NULL", __FILE__, __LINE__, nullptr);
  All_Instances_Wrapper* all = cmd->all_instances;
  Data_Path_Index* index = __atomic_load_n(&all->data_path_index, __ATOMIC_ACQUIRE);
  if (index != nullptr) return index;
  std::lock_guard<std::mutex> guard(build_mutex);
  // Another thread may have built the index while this one waited for the lock; without this
  // second look it would be built twice.
  index = __atomic_load_n(&all->data_path_index, __ATOMIC_ACQUIRE);
  if (index == nullptr) {
    index = build(cmd, all);
    // Stored only when complete. The release pairs with the acquire load above, so a thread that
    // sees the pointer also sees the filled maps and arrays.
    __atomic_store_n(&all->data_path_index, index, __ATOMIC_RELEASE);
  }
  return index;
}

// Gives -1 both for a NULL path and for one that is not in the instance list.
int32_t belu_data_path_ordinal(Command* cmd, const char* path) {
  if (path == nullptr) return -1;
  Data_Path_Index* index = belu_data_path_index(cmd);
  return ordinal_of(
      hash_map_record_get(&index->ordinal_by_path, reinterpret_cast<Hash_Map_Key>(path)));
}

int32_t belu_current_data_path_ordinal(Command* cmd) {
  return belu_data_path_ordinal(cmd, current_data_path());
}

int32_t belu_instance_data_path_ordinal(Command* cmd, int32_t instance_id) {
  Data_Path_Index* index = belu_data_path_index(cmd);
  return ordinal_of(
      hash_map_record_get(&index->ordinal_by_instance, static_cast<Hash_Map_Key>(instance_id)));
}

// Finds an instance only when it belongs to the calling thread's data path; an id of another path
// gives NULL even though its record exists.
Belu_Instance* belu_data_path_instance(Command* cmd, int32_t instance_id) {
  const int32_t ordinal = belu_current_data_path_ordinal(cmd);
  // The test for a negative ordinal comes first: without a current path, an unknown id would also
  // give -1 and the two would compare as equal.
  if (ordinal < 0 || belu_instance_data_path_ordinal(cmd, instance_id) != ordinal) return nullptr;
  return static_cast<Belu_Instance*>(hash_map_record_get(&cmd->all_instances->instances_by_id,
                                                         static_cast<Hash_Map_Key>(instance_id)));
}

// The array belongs to the index and is not the caller's to free. Without a current path the
// result is NULL with a count of 0.
Belu_Instance** belu_data_path_instances(Command* cmd, int32_t* count) {
  *count = 0;
  const int32_t ordinal = belu_current_data_path_ordinal(cmd);
  if (ordinal < 0) return nullptr;
  Data_Path_Index* index = belu_data_path_index(cmd);
  *count = index->instance_counts[ordinal];
  return index->instances[ordinal];
}

// The mode is held per data path, so threads on the same path share it and threads on other paths
// do not see it. -1 means either no current path or no mode set.
int32_t belu_service_start_mode(Command* cmd) {
  const int32_t ordinal = belu_current_data_path_ordinal(cmd);
  if (ordinal < 0) return -1;
  return belu_data_path_index(cmd)->service_start_mode[ordinal];
}

void belu_set_service_start_mode(Command* cmd, int32_t mode) {
  const int32_t ordinal = belu_current_data_path_ordinal(cmd);
  // Without a current path there is no slot to write to, and the mode is dropped silently.
  if (ordinal < 0) return;
  belu_data_path_index(cmd)->service_start_mode[ordinal] = mode;
}

}  // extern "C"
