// The growable array of the engine, holding its elements by value or by pointer.
#include "base/array_list.h"

#include <cstring>

#include "base/exception.h"
#include "base/memory.h"

namespace {

// Grows, shifts, searches and walks a contiguous block of equal-sized slots whose pointer, size
// and capacity stay in the caller's own record. Growth and trimming both go through reallocate,
// which swaps the block and then updates data and capacity together. By-value code copies
// type_size bytes per slot, while by-pointer code treats the block as an array of void*, so a list
// needs the same by_value and type_size throughout its life.
constexpr const char* kLabel = "Array_List";

// Bytes of count slots. Computed in 64 bits and checked, so that a huge list stops the unit
// of work instead of wrapping to a small block that the copies would then overrun.
uint64_t slot_bytes(uint64_t type_size, int64_t count) {
  BASE_ASSERT_MSG(count >= 0, "array list capacity is negative");
  uint64_t bytes = 0;
  bool overflow = __builtin_mul_overflow(type_size, static_cast<uint64_t>(count), &bytes);
  BASE_ASSERT_MSG(!overflow, "array list storage exceeds the addressable size");
  return bytes;
}

// Widening index before the multiplication keeps offsets beyond 2 GB correct. Nothing is checked
// here, so index must not be negative.
char* slot(void* data, int32_t index, uint64_t type_size) {
  return static_cast<char*>(data) + static_cast<uint64_t>(index) * type_size;
}

// Moves the block to new_capacity slots, keeping the first keep slots.
void reallocate(void** data, int32_t* capacity, int64_t new_capacity, int64_t keep,
                uint64_t type_size, ZRPool* pool, const char* file, int line) {
  BASE_ASSERT_MSG(new_capacity <= INT32_MAX, "array list capacity exceeds 2147483647 elements");
  uint64_t new_bytes = slot_bytes(type_size, new_capacity);
  // The new block is obtained before the old one is released, so a failed check above leaves the
  // list as it was.
  void* block = base_pool_malloc(pool, new_bytes, file, line, kLabel);
  if (keep > 0) std::memcpy(block, *data, slot_bytes(type_size, keep));
  // The pool is given the old block's size, so *capacity must still hold the old count here and
  // must match what was allocated.
  base_pool_free(pool, *data, slot_bytes(type_size, *capacity), file, line);
  *data = block;
  *capacity = static_cast<int32_t>(new_capacity);
}

}  // namespace

extern "C" {

void init_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                     int32_t by_value, ZRPool* pool, const char* file, int line) {
  if (*capacity == 0) *capacity = 1;
  // The by-pointer paths index the block as void*, so a different slot width would misplace the
  // elements.
  if (!by_value) BASE_ASSERT(sizeof(void*) == type_size);
  *data = base_pool_malloc(pool, slot_bytes(type_size, *capacity), file, line, kLabel);
  *size = 0;
}

void free_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                     ZRPool* pool) {
  // Clearing the three fields below makes a second call skip the release and lets
  // insert_array_list start the list anew. Objects that a by-pointer list refers to are not freed.
  if (*data != nullptr) {
    base_pool_free(pool, *data, slot_bytes(type_size, *capacity), __FILE__, __LINE__);
  }
  *data = nullptr;
  *size = 0;
  *capacity = 0;
}

void insert_array_list(void** data, int32_t* size, int32_t* capacity, void* element,
                       int32_t position, uint64_t type_size, int32_t by_value, ZRPool* pool,
                       const char* file, int line) {
  // A list left without storage (data NULL) until its first element gets storage for its
  // wanted capacity now.
  if (*data == nullptr) {
    BASE_ASSERT(*size == 0);
    if (*capacity <= 0) *capacity = 1;
    *data = base_pool_malloc(pool, slot_bytes(type_size, *capacity), file, line, kLabel);
  }
  if (*size >= *capacity) {
    // Capacities run 1, 2, 4, 7, 11; the added 1 is what lets 0 and 1 grow at all. The 64-bit
    // product keeps large capacities from wrapping before reallocate checks the limit: 1431655764
    // still grows to exactly 2147483647, one more is refused.
    int64_t grown = static_cast<int64_t>(*capacity) * 3 / 2 + 1;
    reallocate(data, capacity, grown, *capacity, type_size, pool, file, line);
  }
  BASE_ASSERT(*capacity > *size);
  // From here 0 <= position <= *size holds, and a position equal to *size needs no shifting.
  if (position < 0 || position >= *size) position = *size;
  if (by_value) {
    if (position < *size) {
      // Source and target overlap, hence memmove. With 8-byte slots, size 5 and position 2, 24
      // bytes move from offset 16 to offset 24.
      std::memmove(slot(*data, position + 1, type_size), slot(*data, position, type_size),
                   slot_bytes(type_size, *size - position));
    }
    std::memcpy(slot(*data, position, type_size), element, type_size);
  } else {
    void** slots = static_cast<void**>(*data);
    // Runs from the end downwards so that each pointer is copied before its slot is overwritten.
    for (int32_t k = *size; k > position; --k) slots[k] = slots[k - 1];
    slots[position] = element;
  }
  *size += 1;
}

void remove_at_array_list(void** data, int32_t* size, int32_t pos, uint64_t type_size,
                          int32_t by_value) {
  BASE_ASSERT(pos >= 0);
  BASE_ASSERT(pos < *size);
  // The last element needs no shifting; lowering the count drops it. Capacity is not touched, so
  // the storage stays for later insertions.
  if (pos != *size - 1) {
    if (by_value) {
      std::memmove(slot(*data, pos, type_size), slot(*data, pos + 1, type_size),
                   slot_bytes(type_size, *size - 1 - pos));
    } else {
      void** slots = static_cast<void**>(*data);
      for (int32_t k = pos; k < *size - 1; ++k) slots[k] = slots[k + 1];
    }
  }
  *size -= 1;
}

void remove_array_list(void** data, int32_t* size, void* element, uint64_t type_size,
                       int32_t by_value) {
  for (int32_t k = *size - 1; k >= 0; --k) {
    // By-value elements are compared as raw bytes, so padding inside a record counts too and must
    // be set consistently for a match.
    bool match = by_value ? std::memcmp(slot(*data, k, type_size), element, type_size) == 0
                          : static_cast<void**>(*data)[k] == element;
    if (match) {
      remove_at_array_list(data, size, k, type_size, by_value);
      return;
    }
  }
}

void trim_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                     int32_t by_value, ZRPool* pool, const char* file, int line) {
  (void)by_value;
  // Trimming an empty list leaves capacity 0. The next insertion copes with that, since both the
  // first allocation and the growth formula then give 1.
  if (*size == *capacity) return;
  reallocate(data, capacity, *size, *size, type_size, pool, file, line);
}

void swap_array_list(void* data, int32_t i, int32_t j, uint64_t type_size, int32_t by_value) {
  // Keeps a by-value element within the stack buffer below.
  BASE_ASSERT(type_size < 1024);
  if (by_value) {
    char buffer[1024];
    std::memcpy(buffer, slot(data, i, type_size), type_size);
    std::memcpy(slot(data, i, type_size), slot(data, j, type_size), type_size);
    std::memcpy(slot(data, j, type_size), buffer, type_size);
  } else {
    void** slots = static_cast<void**>(data);
    void* held = slots[i];
    slots[i] = slots[j];
    slots[j] = held;
  }
}

void* get_element_array_list(void* data, int32_t index, uint64_t type_size, int32_t by_value) {
  // The address points into the block itself, so it goes stale once an insertion grows the list or
  // a trim moves it.
  if (by_value) return slot(data, index, type_size);
  return static_cast<void**>(data)[index];
}

void set_element_array_list(void* data, void* element, int32_t index, uint64_t type_size,
                            int32_t by_value) {
  if (by_value) {
    std::memcpy(slot(data, index, type_size), element, type_size);
  } else {
    static_cast<void**>(data)[index] = element;
  }
}

Array_List_Iterator iterator_array_list(void* data, int32_t size, int32_t capacity,
                                        uint64_t type_size, int32_t by_value, ZRPool* pool) {
  if (!by_value) BASE_ASSERT(type_size == sizeof(void*));
  Array_List_Iterator iterator{};
  iterator.has_next = size >= 1 ? 1 : 0;
  iterator.next = next_iterator_array_list;
  iterator.data = data;
  iterator.size = size;
  iterator.capacity = capacity;
  iterator.type_size = static_cast<int32_t>(type_size);
  iterator.by_value = by_value;
  iterator.pool = pool;
  iterator.index = 0;
  return iterator;
}

void* next_iterator_array_list(Array_List_Iterator* iterator) {
  // A by-pointer list may store null, so callers should test has_next rather than take a null
  // result as the end.
  if (!iterator->has_next) return nullptr;
  void* element =
      get_element_array_list(iterator->data, iterator->index,
                             static_cast<uint64_t>(iterator->type_size), iterator->by_value);
  iterator->index += 1;
  iterator->has_next = iterator->index < iterator->size ? 1 : 0;
  return element;
}
}
