// Shared by the forecast extraction's sources: lists and maps in the calling thread's pool,
// and text copies.
#ifndef BELU_MODEL_OPEXTRACT_INTERNAL_H
#define BELU_MODEL_OPEXTRACT_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "base/array_list.h"
#include "base/hash_map.h"
#include "base/memory.h"
#include "base/thread_context.h"

namespace opextract {

// Wraps the base array list, hash map and allocator so that lists and maps are set up and released
// the same way wherever they are used. Each init stores the calling thread's pool in the list or
// map, and later growth and release go back to that stored pool. Texts and records come from
// base_malloc instead and are released with their exact byte size.
inline void list_init(Array_List_Struct* list, int32_t capacity, uint64_t type_size,
                      int32_t by_value) {
  list->capacity = capacity;
  list->by_value = by_value;
  list->type_size = type_size;
  list->pool = base_get_pool();
  init_array_list(&list->data, &list->size, &list->capacity, type_size, by_value, list->pool,
                  __FILE__, __LINE__);
}

// A list of pointers.
inline void ref_list_init(Array_List_Struct* list, int32_t capacity) {
  list_init(list, capacity, sizeof(void*), 0);
}

// element: the pointer itself for a list of pointers, the element's address otherwise.
inline void list_add(Array_List_Struct* list, const void* element) {
  insert_array_list(&list->data, &list->size, &list->capacity, const_cast<void*>(element), -1,
                    list->type_size, list->by_value, list->pool, __FILE__, __LINE__);
}

// T must be the stored element type, a pointer type for a list of pointers; neither the type nor
// the index is checked.
template <typename T>
T list_at(const Array_List_Struct& list, int32_t index) {
  return static_cast<T*>(list.data)[index];
}

// A zeroed list that was never made has null data and is passed over, so partly built records can
// be released.
inline void list_free(Array_List_Struct* list) {
  if (list->data == nullptr) return;
  free_array_list(&list->data, &list->size, &list->capacity, list->type_size, list->pool);
}

inline void text_map_init(Hash_Map* map, int32_t buckets) {
  hash_map_record_init(map, buckets, hash_map_string_hash_nocase, hash_map_string_equal_nocase,
                       base_get_pool());
}

inline void int_map_init(Hash_Map* map, int32_t buckets) {
  hash_map_record_init(map, buckets, hash_map_int_hash, hash_map_int_equal, base_get_pool());
}

inline void map_free(Hash_Map* map) {
  if (map->buckets == nullptr) return;
  hash_map_free(&map->buckets, &map->count, &map->bucket_count, map->pool, nullptr);
}

inline Hash_Map_Key text_key(const char* text) {
  return reinterpret_cast<Hash_Map_Key>(text);
}

// Widens with the sign, so a negative id such as -1 gives the same key when stored and when looked
// up.
inline Hash_Map_Key int_key(int32_t value) {
  return static_cast<Hash_Map_Key>(static_cast<int64_t>(value));
}

// Declared ahead because the callback in map_put_owned_key calls it before its definition.
inline void free_text(char* text);

// Puts a key text that the map owns from now on; a key it replaces is freed.
inline void map_put_owned_key(Hash_Map* map, char* key, void* value) {
  hash_map_put(
      &map->buckets, &map->count, &map->bucket_count, text_key(key), value, map->hash_fn,
      map->equal_fn, map->pool,
      [](ZRPool*, Hash_Map_Key old) { free_text(reinterpret_cast<char*>(old)); }, __FILE__,
      __LINE__);
}

// The text must not be null. The copy takes its length plus the terminator: "LOS" takes 4 bytes.
inline char* copy_text(const char* text, const char* label) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(base_malloc(n, __FILE__, __LINE__, label));
  std::memcpy(copy, text, n);
  return copy;
}

// The size is measured again from the text, so a text must keep its length until it is freed:
// "LOS" cut to "L" would be released as 2 bytes instead of 4.
inline void free_text(char* text) {
  if (text != nullptr) base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

// Owns a text for its scope.
class Owned_Text {
 public:
  explicit Owned_Text(char* text = nullptr) : text_(text) {}
  ~Owned_Text() { free_text(text_); }
  // A copy would make two destructors free the same text.
  Owned_Text(const Owned_Text&) = delete;
  Owned_Text& operator=(const Owned_Text&) = delete;
  char* get() const { return text_; }
  // Hands the text to the caller, who must free it or pass it to an owner; the destructor then
  // finds null and does nothing.
  char* release() {
    char* t = text_;
    text_ = nullptr;
    return t;
  }

 private:
  char* text_;
};

// No constructor runs, so the caller must set the fields before reading them.
template <typename T>
T* new_record(const char* label) {
  return static_cast<T*>(base_malloc(sizeof(T), __FILE__, __LINE__, label));
}

}  // namespace opextract

#endif
