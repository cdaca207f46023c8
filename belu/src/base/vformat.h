// The printf of the engine's own texts. Every conversion is the C library's except "%f" and
// "%F" of a finite double, which the engine renders itself so that its texts read the same
// on every platform:
// - the value is first taken to 17 significant digits, rounding its exact binary value half
//   away from zero; digits after the 17th print as 0 (1e20-scale values end in zeros);
// - those digits are then rounded at the requested precision, again half away from zero, so
//   an exact half such as 96.0078125 at six decimals prints "96.007813".
// The second rounding works on the 17-digit rendering, not on the exact value: a value within
// a part in 10^17 of a half rounds as the half it renders to.
// Infinities, NaNs, long doubles ("%Lf"), the grouping flags and formats with numbered
// arguments ("%1$f") go to the C library unchanged.
#ifndef BELU_BASE_VFORMAT_H
#define BELU_BASE_VFORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// As vsnprintf: writes at most size bytes including the terminator (nothing for size 0) and
// returns the length of the whole text, or -1 for a conversion the C library refuses.
int base_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
}

#endif
