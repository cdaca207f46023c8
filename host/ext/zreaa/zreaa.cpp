// The hash-table extension "zreaa": a multimap of 4-byte keys to 4-byte values. Each key keeps
// its values in a chain in insertion order; entries live in a deque so that a cursor (the
// address of a value) stays put while later values are inserted.
#include <zr/host.h>
#include <zr/zreaa.h>

#include <cstring>
#include <deque>
#include <new>
#include <unordered_map>

namespace {

struct Entry {
  int32_t value;  // first: a cursor is the address of the value
  Entry* next;
};

struct Chain {
  Entry* first = nullptr;
  Entry* last = nullptr;
};

struct Table : ZREAATableS {
  bool key_defined = false;
  bool sizes_set = false;
  std::deque<Entry> entries;
  std::unordered_map<int32_t, Chain> chains;
};

Table* as_table(ZREAATable* table) {
  return static_cast<Table*>(table);
}

int32_t read_int(const void* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

ZRStatus define_key(ZREAATable* handle, const ZREAAKeyRecord* key) {
  Table* t = as_table(handle);
  if (t == nullptr || key == nullptr || key->bytes != 4) return ZREAA_E_INVALID;
  t->key_defined = true;
  return ZR_OK;
}

ZRStatus set_sizes(ZREAATable* handle, int32_t key_bytes, int32_t value_bytes) {
  Table* t = as_table(handle);
  if (t == nullptr || key_bytes != 4 || value_bytes != 4) return ZREAA_E_INVALID;
  t->sizes_set = true;
  return ZR_OK;
}

ZRStatus insert(ZREAATable* handle, const void* value, const void* key, int32_t key_bytes) {
  Table* t = as_table(handle);
  if (t == nullptr || value == nullptr || key == nullptr || key_bytes != 4) {
    return ZREAA_E_INVALID;
  }
  if (!t->key_defined || !t->sizes_set) return ZREAA_E_NOT_READY;
  try {
    Chain& chain = t->chains[read_int(key)];
    Entry& e = t->entries.emplace_back(Entry{read_int(value), nullptr});
    if (chain.last != nullptr) {
      chain.last->next = &e;
    } else {
      chain.first = &e;
    }
    chain.last = &e;
  } catch (const std::bad_alloc&) {
    return ZREAA_E_NOMEM;
  }
  return ZR_OK;
}

ZRStatus find(ZREAATable* handle, const void* key, int32_t key_bytes, void** cursor) {
  Table* t = as_table(handle);
  if (t == nullptr || key == nullptr || key_bytes != 4 || cursor == nullptr) {
    return ZREAA_E_INVALID;
  }
  *cursor = nullptr;
  auto it = t->chains.find(read_int(key));
  if (it != t->chains.end()) *cursor = &it->second.first->value;
  return ZR_OK;
}

ZRStatus next(ZREAATable* handle, const void* cursor, void** following) {
  if (handle == nullptr || cursor == nullptr || following == nullptr) return ZREAA_E_INVALID;
  // The cursor came from find or next: the address of an entry's leading value.
  const Entry* e = static_cast<const Entry*>(cursor);
  *following = e->next != nullptr ? &e->next->value : nullptr;
  return ZR_OK;
}

ZRStatus destroy_table(ZREAATable* handle) {
  Table* t = as_table(handle);
  if (t == nullptr) return ZREAA_E_INVALID;
  delete t;
  return ZR_OK;
}

const ZREAATableOps kTableOps = {define_key, set_sizes, insert, find, next, destroy_table};

ZREAATable* create_table(ZRExtension*, const ZREAATableRecord* record, int32_t, int32_t) {
  if (record != nullptr && record->key_bytes != 0 && record->key_bytes != 4) return nullptr;
  Table* t = new (std::nothrow) Table;
  if (t == nullptr) return nullptr;
  t->ops = &kTableOps;
  return t;
}

const ZREAAInterface kInterface = {sizeof(ZREAAInterface), create_table};

const void* open_extension() {
  return &kInterface;
}

struct Registration {
  Registration() { zr::host::register_extension({"zreaa", open_extension, nullptr}); }
} g_registration;

}  // namespace
