// Registered test tst_chunks: how a command's instance list is split into chunks, and a
// chunk into one Multi_Instance per data path.
#include <cstdio>

#include "base/command.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"
#include "testext/instance_additions.h"
#include "testext/tst.h"
#include "testext/tst_tests.h"

namespace {

// Builds a command by hand, with an instance list and a matching map of instances by id, lets
// utility_build_chunks split it, and judges the result by the number of chunks and of
// multi-instances in each. The list and the map are both filled from one table, so their ids
// agree.
constexpr int32_t kInstances = 3;

struct Entry {
  int32_t id;
  const char* path;
};

// Ids 2 and 3 share a path. Taken in list order, at most two to a chunk, ids 1 and 2 form chunk 1
// with two paths, and id 3 is left alone in chunk 2 with one path.
constexpr Entry kEntries[kInstances] = {
    {1, "data_path1"}, {2, "data_path2_3"}, {3, "data_path2_3"}};

}  // namespace

extern "C" int32_t tst_chunks(void) {
  base_print("tst_chunks:\n");
  Command* cmd = tst_create_command(18796, 18807);
  cmd->max_num_instances = 2;
  cmd->instance_list_size = kInstances;
  cmd->instance_list = static_cast<Meta_Instance*>(
      BASE_MALLOC(sizeof(Meta_Instance) * static_cast<uint64_t>(kInstances)));
  for (int32_t i = 0; i < kInstances; ++i) {
    cmd->instance_list[i].instance_id = kEntries[i].id;
    std::snprintf(cmd->instance_list[i].instance_path, sizeof cmd->instance_list[i].instance_path,
                  "%s", kEntries[i].path);
  }

  cmd->all_instances =
      static_cast<All_Instances_Wrapper*>(BASE_MALLOC(sizeof(All_Instances_Wrapper)));
  Hash_Map& by_id = cmd->all_instances->instances_by_id;
  // The pool and the bucket count must be set before hash_map_init, which is handed both. The hash
  // and equality functions stay in the map, and the puts below use that same pair.
  by_id.hash_fn = hash_map_int_hash;
  by_id.equal_fn = hash_map_int_equal;
  by_id.pool = base_get_pool();
  by_id.bucket_count = 3;
  hash_map_init(&by_id.buckets, &by_id.count, &by_id.bucket_count, by_id.pool, __FILE__, __LINE__);
  for (int32_t i = 0; i < kInstances; ++i) {
    Belu_Instance* instance =
        belu_instance_create_basic(kEntries[i].id, cmd->workflow, cmd->current_period);
    hash_map_put(&by_id.buckets, &by_id.count, &by_id.bucket_count,
                 static_cast<Hash_Map_Key>(kEntries[i].id), instance, by_id.hash_fn, by_id.equal_fn,
                 by_id.pool, nullptr, __FILE__, __LINE__);
  }

  utility_build_chunks(cmd);

  const Array_List_Struct& chunks = cmd->chunk_list;
  // An empty list fails at once. With any other wrong count the loop still runs, so the chunk ids
  // are printed for the log.
  if (chunks.size < 1) return 0;
  int32_t passed = chunks.size == 2 ? 1 : 0;
  for (int32_t i = 0; i < chunks.size; ++i) {
    const Chunk* chunk = static_cast<Chunk**>(chunks.data)[i];
    base_print("ID=%d\n", chunk->id);
    // The expected counts are distinct paths, not instances: 2 for chunk 1 and 1 for chunk 2.
    if (chunk->id == 1 && chunk->multi_instances.count != 2) passed = 0;
    if (chunk->id == 2 && chunk->multi_instances.count != 1) passed = 0;
  }
  return passed;
}
