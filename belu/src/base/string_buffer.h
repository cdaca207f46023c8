// A growable text built on the array list (one-byte elements by value), so it grows by the
// array list's rule. The text inside is not NUL-terminated.
#ifndef BELU_BASE_STRING_BUFFER_H
#define BELU_BASE_STRING_BUFFER_H

#include <zr/zr.h>

#include <cstdint>

// Field for field the layout of Array_List_Struct.
struct String_Buffer {
  char* buffer;
  int32_t buffer_size;
  int32_t capacity;
  int32_t by_value;
  uint64_t type_size;
  ZRPool* pool;
};

extern "C" {

// A new, empty buffer of 1,024 characters in the calling thread's pool.
String_Buffer* string_buffer_create(void);
void string_buffer_append(String_Buffer* buffer, const char* text);
// A new NUL-terminated copy; the caller frees buffer_size + 1 bytes with base_free.
char* string_buffer_to_string(String_Buffer* buffer);
void string_buffer_free(String_Buffer* buffer);
}

#endif
