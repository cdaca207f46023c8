// A fixed-length array of bits, bit i at position i mod 8 (least significant first) of byte
// i / 8. The spare bits of the last byte stay 0, so whole-byte AND and OR keep them 0.
#ifndef BELU_TESTEXT_BIT_ARRAY_H
#define BELU_TESTEXT_BIT_ARRAY_H

#include <cstdint>

struct Bit_Array {
  int32_t length;  // number of bits, at least 1
  unsigned char* bits;
};

extern "C" {

// A new array of length bits, all 0, from the calling thread's pool; length < 1 fails a check.
Bit_Array* bit_array_create(int length);
// Frees the storage and the record; NULL does nothing.
void bit_array_destroy(Bit_Array* self);
int bit_array_length(Bit_Array* self);
// Bytes of storage for length bits: ceil(length / 8).
int compute_internal_array_length(const Bit_Array* self);
void bit_array_clear(Bit_Array* self);
// value non-zero sets the bit, 0 clears it; an index outside [0, length) fails a check.
void bit_array_set(Bit_Array* self, int index, int value);
// 1 when the bit is set; an index at or above length fails a check, a negative one gives 0.
int bit_array_get(Bit_Array* self, int index);
// left = left AND right (OR right); arrays of different lengths fail a check.
void bit_array_and(Bit_Array* left, Bit_Array* right);
void bit_array_or(Bit_Array* left, Bit_Array* right);
}

#endif
