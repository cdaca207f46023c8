// Every allocation of the engine goes through these, from the calling thread's pool or a
// given one, naming the caller's source position and a type label.
#ifndef BELU_BASE_MEMORY_H
#define BELU_BASE_MEMORY_H

#include <zr/zr.h>

#include <cstdint>

extern "C" {

void* base_malloc(uint64_t size, const char* file, int line, const char* label);
// The same, but NULL when the memory cannot be had, for a block whose size outside input
// decides: its caller fails what asked for it, not the unit of work.
void* base_malloc_or_null(uint64_t size, const char* file, int line, const char* label);
void base_free(void* block, uint64_t size, const char* file, int line);
void* base_pool_malloc(ZRPool* pool, uint64_t size, const char* file, int line,
                       const char* label);
void base_pool_free(ZRPool* pool, void* block, uint64_t size, const char* file, int line);
ZRPool* base_create_memory_pool(void* unused1, void* unused2, const char* name);
void base_destroy_memory_pool(ZRPool* pool);
void base_print_memory_usage(void);

// Layout that base_memory_pool_lookup_thread expects of a pool record with per-thread maps.
struct Hash_Map;
struct Base_Memory_Pool_Record {
  int32_t kind[4];  // 0, 1, 0, 1
  Hash_Map* thread_map;
};
void* base_memory_pool_lookup_thread(Base_Memory_Pool_Record* record);

// The process-wide totals (bytes and calls), for tests and the usage line.
double base_memory_total_bytes(void);
double base_memory_total_calls(void);

// The address space kept back for what follows a shortage: taken when a run begins, when each
// chunk begins and again once what failed work took is given back (a failed chunk's pool, a
// failed forecast reading's), given back by the first block that finds no memory.
void base_memory_take_reserve(void);
// Memory that a library the engine calls (SQLite) could not get: said and raised as a block of
// the engine's own that finds no memory is, for the owner of the work to take.
[[noreturn]] void base_out_of_memory(void);
// How many times a block found no memory since the process began.
uint64_t base_memory_shortages(void);
// A chunk has ended and its pool is gone: the free memory that its work left in the C library's
// heap (the LP solver's models, the C++ containers) goes back to the system too, when there is
// much of it.
void base_memory_chunk_ended(void);
}

#define BASE_MALLOC(size) base_malloc((size), __FILE__, __LINE__, #size)
#define BASE_FREE(block, size) base_free((block), (size), __FILE__, __LINE__)
#define BASE_POOL_MALLOC(pool, size) base_pool_malloc((pool), (size), __FILE__, __LINE__, #size)
#define BASE_POOL_FREE(pool, block, size) base_pool_free((pool), (block), (size), __FILE__, __LINE__)

#endif
