// Tables of the optimisers. A table written [a][b] is one zero-filled block of a x b elements
// with an array of a row pointers into it, so that a whole table is copied or released at
// once; [a][b][c] adds one pointer level in the same way (a pointers into a x b pointers into
// one block of a x b x c elements). Releasing needs the dimensions the table was made with.
// A table with no rows is none; rows of no elements point nowhere.
#ifndef BELU_DECOMPOSITION_OPT_TABLES_H
#define BELU_DECOMPOSITION_OPT_TABLES_H

#include <cstdint>

#include "base/array_list.h"
#include "base/memory.h"
#include "base/thread_context.h"

template <typename T>
T** opt_table_2d(int32_t rows, int32_t cols, const char* file, int line, const char* label) {
  if (rows <= 0) return nullptr;
  const uint64_t n = static_cast<uint64_t>(rows);
  const uint64_t m = cols > 0 ? static_cast<uint64_t>(cols) : 0;
  auto** table = static_cast<T**>(base_malloc(n * sizeof(T*), file, line, label));
  T* block = m == 0 ? nullptr : static_cast<T*>(base_malloc(n * m * sizeof(T), file, line, label));
  for (uint64_t i = 0; i < n && block != nullptr; ++i) table[i] = block + i * m;
  return table;
}

template <typename T>
void opt_table_2d_free(T** table, int32_t rows, int32_t cols, const char* file, int line) {
  if (table == nullptr) return;
  const uint64_t n = static_cast<uint64_t>(rows);
  const uint64_t m = cols > 0 ? static_cast<uint64_t>(cols) : 0;
  base_free(table[0], n * m * sizeof(T), file, line);
  base_free(table, n * sizeof(T*), file, line);
}

template <typename T>
T*** opt_table_3d(int32_t a, int32_t b, int32_t c, const char* file, int line, const char* label) {
  if (a <= 0) return nullptr;
  T*** middle = opt_table_2d<T*>(a, b, file, line, label);
  const uint64_t n = static_cast<uint64_t>(a) * static_cast<uint64_t>(b > 0 ? b : 0);
  const uint64_t m = c > 0 ? static_cast<uint64_t>(c) : 0;
  T* block =
      n * m == 0 ? nullptr : static_cast<T*>(base_malloc(n * m * sizeof(T), file, line, label));
  if (middle != nullptr && middle[0] != nullptr && block != nullptr) {
    for (uint64_t i = 0; i < n; ++i) middle[0][i] = block + i * m;
  }
  return middle;
}

template <typename T>
void opt_table_3d_free(T*** table, int32_t a, int32_t b, int32_t c, const char* file, int line) {
  if (table == nullptr) return;
  const uint64_t n = static_cast<uint64_t>(a) * static_cast<uint64_t>(b > 0 ? b : 0);
  const uint64_t m = c > 0 ? static_cast<uint64_t>(c) : 0;
  if (table[0] != nullptr) base_free(table[0][0], n * m * sizeof(T), file, line);
  opt_table_2d_free<T*>(table, a, b, file, line);
}

// Lists of references (element size 8, by reference) in the calling thread's pool, as the
// manager's lists and the lists of its per night x resource tables are made.
inline void opt_ref_list_init(Array_List_Struct* list, int32_t capacity) {
  list->capacity = capacity;
  list->by_value = 0;
  list->type_size = sizeof(void*);
  list->pool = base_get_pool();
  init_array_list(&list->data, &list->size, &list->capacity, list->type_size, 0, list->pool,
                  __FILE__, __LINE__);
}

inline void opt_ref_list_append(Array_List_Struct* list, void* element) {
  insert_array_list(&list->data, &list->size, &list->capacity, element, -1, list->type_size, 0,
                    list->pool, __FILE__, __LINE__);
}

template <typename T>
T* opt_ref_list_at(const Array_List_Struct& list, int32_t index) {
  return static_cast<T**>(list.data)[index];
}

// Releases the list's storage, not the elements it refers to.
inline void opt_ref_list_free(Array_List_Struct* list) {
  if (list->data == nullptr) return;
  free_array_list(&list->data, &list->size, &list->capacity, list->type_size, list->pool);
}

#define OPT_TABLE_2D(T, a, b) opt_table_2d<T>((a), (b), __FILE__, __LINE__, "sizeof(" #T ")")
#define OPT_TABLE_2D_FREE(T, table, a, b) \
  opt_table_2d_free<T>((table), (a), (b), __FILE__, __LINE__)
#define OPT_TABLE_3D(T, a, b, c) \
  opt_table_3d<T>((a), (b), (c), __FILE__, __LINE__, "sizeof(" #T ")")
#define OPT_TABLE_3D_FREE(T, table, a, b, c) \
  opt_table_3d_free<T>((table), (a), (b), (c), __FILE__, __LINE__)

#endif
