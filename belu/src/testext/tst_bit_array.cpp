// Registered test tst_bit_array: bit arrays of ten lengths. Every check is an assertion, so a
// wrong bit ends the test through the runner's guard.
#include "base/exception.h"
#include "base/log.h"
#include "testext/bit_array.h"
#include "testext/tst_tests.h"

namespace {

// Runs one scenario per length on a fresh array: bits are read clear, toggled one at a time,
// filled, cleared, and then combined with a second array by AND and OR. The phases share the same
// array, so each relies on the state the one before left behind. A failed check leaves through
// base_assert and not through the return value, so the entry point has only 1 to return.
void expect_clear(Bit_Array* ba, int length) {
  for (int i = 0; i < length; ++i) {
    base_assert(!bit_array_get(ba, i) ? 1 : 0, "! bit_array_get(ba, i)", __FILE__, __LINE__,
                nullptr);
  }
}

void expect_set(Bit_Array* ba, int i) {
  base_assert(bit_array_get(ba, i) ? 1 : 0, "bit_array_get(ba, i)", __FILE__, __LINE__, nullptr);
}

// Even bits in first, odd bits in second.
void set_alternate(Bit_Array* first, Bit_Array* second, int length) {
  // With length 7 the first array gets bits 0, 2, 4, 6 and the second 1, 3, 5. No index is in
  // both, so AND must give an empty array and OR a full one. Bits are only set here, so both
  // arrays must be clear beforehand.
  for (int i = 0; i < length; ++i) bit_array_set(i % 2 == 0 ? first : second, i, 1);
}

void scenario(int length) {
  base_print("  scenario 1 (length = %d): \n", length);
  Bit_Array* ba = bit_array_create(length);
  base_assert(bit_array_length(ba) == length ? 1 : 0, "bit_array_length(ba) == length", __FILE__,
              __LINE__, nullptr);
  expect_clear(ba, length);
  for (int i = 0; i < length; ++i) {
    base_assert(!bit_array_get(ba, i) ? 1 : 0, "! bit_array_get(ba, i)", __FILE__, __LINE__,
                nullptr);
    bit_array_set(ba, i, 1);
    expect_set(ba, i);
    bit_array_set(ba, i, 0);
    base_assert(!bit_array_get(ba, i) ? 1 : 0, "! bit_array_get(ba, i)", __FILE__, __LINE__,
                nullptr);
  }
  // This pass leaves every bit set, so reading bit i before setting it also shows that setting the
  // lower bits did not spill into it.
  for (int i = 0; i < length; ++i) {
    base_assert(!bit_array_get(ba, i) ? 1 : 0, "! bit_array_get(ba, i)", __FILE__, __LINE__,
                nullptr);
    bit_array_set(ba, i, 1);
    expect_set(ba, i);
  }
  bit_array_clear(ba);
  expect_clear(ba, length);

  Bit_Array* other = bit_array_create(length);
  bit_array_clear(ba);
  set_alternate(ba, other, length);
  bit_array_and(ba, other);
  expect_clear(ba, length);

  // The AND wrote its result into ba, so the even bits have to be put back before the OR.
  bit_array_clear(ba);
  bit_array_clear(other);
  set_alternate(ba, other, length);
  bit_array_or(ba, other);
  for (int i = 0; i < length; ++i) expect_set(ba, i);

  bit_array_destroy(ba);
  bit_array_destroy(other);
  base_print("  ... passed\n");
}

}  // namespace

extern "C" int32_t tst_bit_array(void) {
  base_print("tst_bit_array:\n");
  // 7, 8, 9 and 31, 32, 33 sit on both sides of a byte and a 32-bit boundary.
  for (int length : {1, 2, 4, 7, 8, 9, 31, 32, 33, 1000}) scenario(length);
  return 1;
}
