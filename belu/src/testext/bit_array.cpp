// A fixed-length array of bits, bit i at position i mod 8 (least significant first) of byte i / 8.
#include "testext/bit_array.h"

#include <cstring>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"

namespace {

// Packs flags eight to a byte in storage taken from the thread's pool. The byte count is derived
// from length wherever it is needed, for allocating, clearing, combining and freeing, so length
// must not change after creation. Single-bit access splits an index into a byte and a mask, while
// AND and OR work on whole bytes of two arrays of equal length and store into the left one.
uint64_t storage_bytes(const Bit_Array* self) {
  return static_cast<uint64_t>(compute_internal_array_length(self));
}

void check_same_length(Bit_Array* left, Bit_Array* right) {
  if (left->length != right->length) {
    base_print("Error: bit arrays do not have the same length (%d, %d)\n", left->length,
               right->length);
  }
  base_assert(left->length == right->length ? 1 : 0, "left->length == right->length", __FILE__,
              __LINE__, "Error: bit arrays must have same length\n");
}

}  // namespace

extern "C" {

// Rounds up without adding to length first, which could overflow near the int limit: 17 bits give
// 2 + 1 = 3 bytes.
int compute_internal_array_length(const Bit_Array* self) {
  return self->length / 8 + (self->length % 8 != 0 ? 1 : 0);
}

Bit_Array* bit_array_create(int length) {
  base_assert(length > 0 ? 1 : 0, "length > 0", __FILE__, __LINE__,
              "Error: invalid bit array length\n");
  ZRPool* pool = base_get_pool();
  auto* self = static_cast<Bit_Array*>(
      base_pool_malloc(pool, sizeof(Bit_Array), __FILE__, __LINE__, "sizeof(Bit_Array)"));
  // Has to be set before storage_bytes reads it for the second allocation.
  self->length = length;
  // Pool blocks come zero-filled: every bit starts at 0.
  self->bits = static_cast<unsigned char*>(base_pool_malloc(
      pool, storage_bytes(self), __FILE__, __LINE__, "compute_internal_array_length(this)"));
  return self;
}

void bit_array_destroy(Bit_Array* self) {
  if (self == nullptr) return;
  ZRPool* pool = base_get_pool();
  // The bits go first, since their address and size are read from the record. The current pool
  // must be the one used at creation.
  if (self->bits != nullptr)
    base_pool_free(pool, self->bits, storage_bytes(self), __FILE__, __LINE__);
  base_pool_free(pool, self, sizeof(Bit_Array), __FILE__, __LINE__);
}

int bit_array_length(Bit_Array* self) {
  return self->length;
}

void bit_array_clear(Bit_Array* self) {
  std::memset(self->bits, 0, storage_bytes(self));
}

void bit_array_set(Bit_Array* self, int index, int value) {
  const bool inside = index >= 0 && index < self->length;
  if (!inside) {
    base_print("Error: invalid index (%d) for bit array of length %d\n", index, self->length);
  }
  base_assert(inside ? 1 : 0, "index >= 0 && index < this->length", __FILE__, __LINE__,
              "Error: index out of bounds\n");
  // Index 10 falls in byte 1 with mask 1 << 2 = 4.
  const auto mask = static_cast<unsigned char>(1u << (index % 8));
  if (value != 0) {
    self->bits[index / 8] |= mask;
  } else {
    self->bits[index / 8] &= static_cast<unsigned char>(~mask);
  }
}

int bit_array_get(Bit_Array* self, int index) {
  base_assert(index < self->length ? 1 : 0, "index < this->length", __FILE__, __LINE__,
              "Error: index out of bounds\n");
  // Callers keep the index at 0 or above; a negative one names no bit and reads nothing.
  if (index < 0) return 0;
  // The shift brings the wanted bit to position 0, so the result is exactly 0 or 1.
  return (self->bits[index / 8] >> (index % 8)) & 1;
}

void bit_array_and(Bit_Array* left, Bit_Array* right) {
  check_same_length(left, right);
  const uint64_t n = storage_bytes(left);
  // right is left unchanged, and passing the same array twice changes nothing.
  for (uint64_t i = 0; i < n; ++i) left->bits[i] &= right->bits[i];
}

void bit_array_or(Bit_Array* left, Bit_Array* right) {
  check_same_length(left, right);
  const uint64_t n = storage_bytes(left);
  for (uint64_t i = 0; i < n; ++i) left->bits[i] |= right->bits[i];
}
}
