// Power and exponential of the engine's numeric code.
#include "base/checked_math.h"

#include <zr/zr.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr double kExpOverflow = 709.78271289339;
constexpr double kExpUnderflow = -708.3964185;

// Raises the system exception code into the thread's innermost handler, which normally
// ends the unit of work; the caller's value is only used when a handler continues.
double raise_code(uint32_t code, const char* text) {
  ZRHandle* h = zrGetHandle();
  h->zrExceptionRaise(h, static_cast<int32_t>(code), text);
  return DBL_MAX;
}

double raise_overflow() {
  return raise_code(BASE_EXC_FLOAT_OVERFLOW, "Floating-point overflow");
}

double raise_domain() {
  return raise_code(BASE_EXC_DOMAIN, "Negative base with a non-integer exponent");
}

}  // namespace

extern "C" {

double checked_pow(double x, double y) {
  if (x == 0.0) return y == 0.0 ? 1.0 : 0.0;
  if (y < -2147483647.0 || y > 2147483647.0) {
    if (x < 0.0) return raise_domain();
    const double t = std::log(x) * y;
    if (t > 709.782712893384) return raise_overflow();
    if (t < kExpUnderflow) return 0.0;
    return checked_exp(t);
  }
  // y is now within the 32-bit range or NaN; NaN must not reach the integer conversion.
  if (!std::isnan(y)) {
    int32_t n = static_cast<int32_t>(y);
    if (y == static_cast<double>(n)) {
      const bool finite_base = std::isfinite(x);
      double result = 1.0;
      if (n < 0) {
        x = 1.0 / x;
        n = -n;
      }
      for (;;) {
        if (n & 1) result *= x;
        n >>= 1;
        if (n == 0) break;
        x *= x;
      }
      // A finite base whose power leaves the doubles is an overflow like any other.
      if (finite_base && std::isinf(result)) return raise_overflow();
      return result;
    }
  }
  if (x < 0.0) return raise_domain();
  const double result = std::pow(x, y);
  if (x > 0.0 && std::isfinite(x) && std::isinf(result)) return raise_overflow();
  return result;
}

double checked_exp(double x) {
  if (std::isnan(x)) return x;
  if (x > kExpOverflow) {
    raise_overflow();
    // A handler continued: the polynomial below would overflow to +infinity anyway.
    return std::numeric_limits<double>::infinity();
  }
  if (x < kExpUnderflow) return 0.0;
  if (std::fabs(x) < 2.710505e-20) return 1.0;
  int k = static_cast<int>(std::fabs(x) * 1.4426950408889634 + 0.5);
  if (x < 0.0) k = -k;
  const double r = x - k * 0.6931471805599453;
  const double z = r * r;
  const double p = r * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
  const double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  return std::ldexp(0.5 + p / (q - p), k + 1);
}

}  // extern "C"
