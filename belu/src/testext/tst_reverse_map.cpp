// Registered test tst_reverse_map: reverse maps built from arrays of three spreads, from a
// list, and one id at a time.
#include "base/array_list.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "testext/container_additions.h"
#include "testext/tst_tests.h"

namespace {

constexpr int32_t kIdCount = 7;

// Seven keys, the largest id, the index of probe_id and id 7 at index 5; destroys the map.
bool check(REVERSE_MAP* map, int32_t largest, int32_t probe_id, int32_t probe_index) {
  const int32_t keys = map->max_keys;
  const int32_t max_id = map->max_value + map->offset;
  const int32_t index = reverse_map_get_index(probe_id, map);
  const int32_t id = reverse_map_get_key(5, map);
  const bool ok = keys == kIdCount && max_id == largest && index == probe_index && id == 7;
  if (ok) {
    base_print("  Succeeded\n");
  } else {
    base_print("  Failed\n");
    base_print(" debug %d %d %d %d", keys, max_id, index, id);
  }
  reverse_map_destroy(map);
  return ok;
}

bool from_array(int32_t largest) {
  int32_t ids[kIdCount] = {1, 2, 3, 4, largest, 7, 5};
  return check(reverse_map_create_from_array(ids, kIdCount), largest, largest, 6);
}

bool from_list() {
  auto* list = static_cast<Array_List_Struct*>(
      base_malloc(sizeof(Array_List_Struct), __FILE__, __LINE__, "sizeof(Array_List_Struct)"));
  list->capacity = kIdCount;
  list->by_value = 1;
  list->type_size = sizeof(int32_t);
  list->pool = base_get_pool();
  init_array_list(&list->data, &list->size, &list->capacity, list->type_size, list->by_value,
                  list->pool, __FILE__, __LINE__);
  for (int32_t id : {1, 2, 3, 4, 10, 7, 5}) {
    insert_array_list(&list->data, &list->size, &list->capacity, &id, -1, list->type_size,
                      list->by_value, list->pool, __FILE__, __LINE__);
  }
  REVERSE_MAP* map = reverse_map_create_from_list(list);
  free_array_list(&list->data, &list->size, &list->capacity, list->type_size, list->pool);
  base_free(list, sizeof(Array_List_Struct), __FILE__, __LINE__);
  return check(map, 10, 10, 6);
}

// Added one by one, ids keep their order of insertion: 10 is the fifth.
bool added() {
  REVERSE_MAP* map = reverse_map_create(2);
  for (int32_t id : {1, 2, 3, 4, 10, 7, 5}) reverse_map_add(map, id);
  return check(map, 10, 10, 4);
}

}  // namespace

extern "C" int32_t tst_reverse_map(void) {
  base_print("tst_reverse_map2:\n");
  const bool ok = from_array(10) && from_list() && from_array(101) && from_array(10100) && added();
  return ok ? 1 : 0;
}
