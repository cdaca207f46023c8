/*
 * The host's missing values: 8-byte NaNs whose top 16 bits are all ones and whose next byte
 * tells which one it is. "." is the ordinary missing value, "._" and .A to .Z are the special
 * ones. They are told apart by their bits, never by arithmetic.
 *
 * Codes: 0 ".", 1 "._", 2 to 27 .A to .Z. This is the one place of the bit patterns; the
 * engine, the table services and the data sets all use it.
 */
#ifndef ZR_ZRMISSING_H
#define ZR_ZRMISSING_H

#include <stdint.h>
#include <string.h>

#define ZR_MISSING_BITS 0xFFFFD10000000000ull            /* "." */
#define ZR_MISSING_UNDERSCORE_BITS 0xFFFFD20000000000ull /* "._" */
#define ZR_MISSING_A_BITS 0xFFFFBE0000000000ull          /* .A; .B to .Z count down from it */
#define ZR_MISSING_CODE_COUNT 28

/* The bits of missing value code (0 to 27); "." for a code outside. */
static inline uint64_t zr_missing_bits(int code) {
  if (code == 1) return ZR_MISSING_UNDERSCORE_BITS;
  if (code >= 2 && code < ZR_MISSING_CODE_COUNT) {
    return ZR_MISSING_A_BITS - ((uint64_t)(code - 2) << 40);
  }
  return ZR_MISSING_BITS;
}

static inline double zr_missing_value(int code) {
  const uint64_t bits = zr_missing_bits(code);
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

/* 1 when value is one of the host's missing values. */
static inline int zr_is_missing(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return (bits >> 48) == 0xFFFFu;
}

/* The code of a missing value, or -1 when value is not one. Bits that name no special missing
 * value are the ordinary one. */
static inline int zr_missing_code(double value) {
  uint64_t bits;
  unsigned byte;
  if (!zr_is_missing(value)) return -1;
  memcpy(&bits, &value, sizeof bits);
  byte = (unsigned)((bits >> 40) & 0xFFu);
  if (byte == 0xD2u) return 1;
  if (byte >= 0xA5u && byte <= 0xBEu) return 2 + (int)(0xBEu - byte);
  return 0;
}

#endif /* ZR_ZRMISSING_H */
