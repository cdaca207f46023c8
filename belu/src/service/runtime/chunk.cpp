// Chunks of a command's instance list, and the token lists of the task manager.
#include "service/runtime/chunk.h"

#include <climits>
#include <cstring>

#include "base/command.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/runtime/main_instance.h"

namespace {

// The map starts with one bucket; its count and bucket fields are passed by address to each put,
// so they must stay the map's own. Integer hashing fits because the keys are list positions, not
// text.
Chunk* new_chunk(Command* cmd, int32_t id, ZRPool* pool) {
  auto* chunk = static_cast<Chunk*>(BASE_MALLOC(sizeof(Chunk)));
  chunk->id = id;
  Hash_Map& map = chunk->multi_instances;
  map.bucket_count = 1;
  map.hash_fn = hash_map_int_hash;
  map.equal_fn = hash_map_int_equal;
  map.pool = pool;
  hash_map_init(&map.buckets, &map.count, &map.bucket_count, pool, __FILE__, __LINE__);
  Array_List_Struct& list = cmd->chunk_list;
  insert_array_list(&list.data, &list.size, &list.capacity, chunk, -1, list.type_size,
                    list.by_value, list.pool, __FILE__, __LINE__);
  return chunk;
}

// Registers the group in the chunk's map under the list position of its first entry. Positions are
// unique, so a path that returns later in the same chunk gets a second group instead of replacing
// the first.
Multi_Instance* new_multi_instance(Chunk* chunk, int32_t position, const char* path, ZRPool* pool) {
  auto* multi = static_cast<Multi_Instance*>(BASE_MALLOC(sizeof(Multi_Instance)));
  multi->write_locks = nullptr;
  const size_t length = strnlen(path, sizeof(Meta_Instance::instance_path));
  // The entry's field need not hold a NUL; the copy always does.
  multi->path = static_cast<char*>(
      base_malloc(length + 1, __FILE__, __LINE__,
                  "sizeof(char) * (strlen(cmd->instance_list[i].instance_path) +1)"));
  std::memcpy(multi->path, path, length);
  multi->path[length] = '\0';
  Array_List_Struct& instances = multi->instances;
  instances.capacity = 2;
  instances.by_value = 0;
  instances.type_size = sizeof(void*);
  instances.pool = pool;
  init_array_list(&instances.data, &instances.size, &instances.capacity, instances.type_size, 0,
                  pool, __FILE__, __LINE__);
  Hash_Map& map = chunk->multi_instances;
  hash_map_put(&map.buckets, &map.count, &map.bucket_count, static_cast<Hash_Map_Key>(position),
               multi, map.hash_fn, map.equal_fn, map.pool, nullptr, __FILE__, __LINE__);
  return multi;
}

bool is_blank(char c) {
  return c == ' ';
}

// Calls visit(begin, end) for each token, blanks trimmed; returns the number of tokens.
template <typename Visit>
int for_each_token(const char* text, char delimiter, Visit&& visit) {
  if (text == nullptr) return 0;
  size_t length = std::strlen(text);
  // Only one closing delimiter is dropped: "1,2," has two tokens, "1,2,," has three with the last
  // one empty, and "," alone has none.
  if (length > 0 && text[length - 1] == delimiter) length -= 1;
  if (length == 0) return 0;
  int count = 0;
  bool quoted = false;
  size_t start = 0;
  // The extra pass at i == length closes the last token, even if a quote is still open there, and
  // reads no character.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length) {
      if (text[i] == '\'') quoted = !quoted;
      if (quoted || text[i] != delimiter) continue;
    }
    size_t b = start, e = i;
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    // The token is a range inside text with no NUL at its end, and any quotes are still part of
    // it.
    visit(text + b, text + e);
    ++count;
    start = i + 1;
  }
  return count;
}

// Base-10 conversion of a token's leading sign and digits; out-of-range values saturate as
// the C library's conversion does instead of overflowing.
int to_int(const char* begin, const char* end) {
  // Conversion stops at the first character that is no digit, so "12x" gives 12, while an empty or
  // quoted token gives 0.
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping at 2147483648 on each digit keeps the next multiplication by ten well inside 64
    // bits. It is one above INT_MAX, so the return lines can still tell an overflow from INT_MAX
    // itself.
    if (value > int64_t{INT_MAX} + 1) value = int64_t{INT_MAX} + 1;
  }
  if (negative) return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

extern "C" {

// One pass over the list. With max_num_instances 3 and paths A A B B A, chunk 1 gets groups at
// positions 0 (A, A) and 2 (B); chunk 2 gets groups at 3 (B) and 4 (A).
void utility_build_chunks(Command* cmd) {
  ZRPool* pool = base_get_pool();
  Hash_Map& by_id = cmd->all_instances->instances_by_id;
  int32_t chunk_number = 1;
  int32_t entries = 0;
  Chunk* chunk = nullptr;
  Multi_Instance* multi = nullptr;
  const char* previous_path = nullptr;
  for (int32_t i = 0; i < cmd->instance_list_size; ++i) {
    const Meta_Instance& entry = cmd->instance_list[i];
    void* instance =
        hash_map_get(&by_id.buckets, &by_id.count, &by_id.bucket_count,
                     static_cast<Hash_Map_Key>(entry.instance_id), by_id.hash_fn, by_id.equal_fn);
    entries += 1;
    // The null test also protects the path comparison below, since previous_path is unset only for
    // the first entry. A limit below 1 puts every entry in a chunk of its own.
    if (chunk == nullptr || entries > cmd->max_num_instances) {
      chunk = new_chunk(cmd, chunk_number++, pool);
      entries = 1;
      // A new chunk opens a group even when the path has not changed, because a group belongs to
      // one chunk's map.
      multi = new_multi_instance(chunk, i, entry.instance_path, pool);
    } else if (std::strncmp(entry.instance_path, previous_path, sizeof(entry.instance_path)) != 0) {
      multi = new_multi_instance(chunk, i, entry.instance_path, pool);
    }
    Array_List_Struct& list = multi->instances;
    insert_array_list(&list.data, &list.size, &list.capacity, instance, -1, list.type_size,
                      list.by_value, list.pool, __FILE__, __LINE__);
    // Points into the instance list without copying, so the list must stay in place during the
    // loop.
    previous_path = entry.instance_path;
  }
}

int utility_count_tokens(const char* text, char delimiter) {
  return for_each_token(text, delimiter, [](const char*, const char*) {});
}

// Pass the count that utility_count_tokens gives for the same text and delimiter; both use the
// same walk, so every element is then filled. "10, 20,x" with count 3 gives 10, 20, 0.
int* utility_split_int_tokens(const char* text, char delimiter, int count) {
  if (text == nullptr || count < 1) return nullptr;
  auto* values = static_cast<int*>(base_malloc(sizeof(int) * static_cast<uint64_t>(count), __FILE__,
                                               __LINE__, "sizeof(int) * num_delim"));
  int k = 0;
  // A count that does not match the text never writes past the array.
  for_each_token(text, delimiter, [&](const char* begin, const char* end) {
    if (k < count) values[k] = to_int(begin, end);
    ++k;
  });
  return values;
}

}  // extern "C"
