// A growable text built on the array list (one-byte elements by value), so it grows by the array
// list's rule.
#include "base/string_buffer.h"

#include <cstring>

#include "base/array_list.h"
#include "base/memory.h"
#include "base/thread_context.h"

extern "C" {

// The size, capacity and element fields are filled in before init_array_list, which works from
// them. The pool is the calling thread's, so the thread's context should be bound first.
String_Buffer* string_buffer_create(void) {
  auto* self = static_cast<String_Buffer*>(
      base_malloc(sizeof(String_Buffer), __FILE__, __LINE__, "sizeof(String_Buffer)"));
  self->buffer_size = 0;
  self->capacity = 1024;
  self->by_value = 1;
  self->type_size = 1;
  self->pool = base_get_pool();
  init_array_list(reinterpret_cast<void**>(&self->buffer), &self->buffer_size, &self->capacity,
                  self->type_size, self->by_value, self->pool, __FILE__, __LINE__);
  return self;
}

// Adds the text one character at a time and leaves its NUL out. The list gets the addresses of the
// buffer, size and capacity fields, so it can update them as it grows.
void string_buffer_append(String_Buffer* buffer, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    insert_array_list(reinterpret_cast<void**>(&buffer->buffer), &buffer->buffer_size,
                      &buffer->capacity, &c, -1, buffer->type_size, buffer->by_value, buffer->pool,
                      __FILE__, __LINE__);
  }
}

char* string_buffer_to_string(String_Buffer* buffer) {
  auto* text =
      static_cast<char*>(base_malloc(static_cast<uint64_t>(buffer->buffer_size) + 1, __FILE__,
                                     __LINE__, "sizeof(char)*(this->buffer_size+1)"));
  // An empty buffer skips the copy and gives just the NUL.
  if (buffer->buffer_size > 0) std::memcpy(text, buffer->buffer, buffer->buffer_size);
  text[buffer->buffer_size] = '\0';
  return text;
}

void string_buffer_free(String_Buffer* buffer) {
  // The characters go first, because this call still reads the fields of the struct freed below.
  free_array_list(reinterpret_cast<void**>(&buffer->buffer), &buffer->buffer_size,
                  &buffer->capacity, buffer->type_size, buffer->pool);
  base_free(buffer, sizeof(String_Buffer), __FILE__, __LINE__);
}
}
