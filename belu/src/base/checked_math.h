// Power and exponential of the engine's numeric code. Bad cases raise an exception on the
// calling thread instead of returning a NaN that would travel on as a number.
#ifndef BELU_BASE_CHECKED_MATH_H
#define BELU_BASE_CHECKED_MATH_H

#include <cstdint>

// A negative base with a non-integer or very large exponent.
constexpr uint32_t BASE_EXC_DOMAIN = 0xE0000001u;
// A result too large for a double.
constexpr uint32_t BASE_EXC_FLOAT_OVERFLOW = 0xC0000091u;

extern "C" {

// After a raise that a handler continues from, both return the largest double (checked_exp
// gives +infinity).
double checked_pow(double x, double y);
double checked_exp(double x);
}

#endif
