// Registered test tst_belu_opt_cdf_pdf: the distribution functions of the optimisers at
// ordinary and extreme arguments, one "%f" line per call, compared with a fixed text.
#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "numeric/gamma_dist.h"
#include "numeric/normal_dist.h"
#include "numeric/special_functions.h"
#include "testext/beta_dist.h"
#include "testext/tst_tests.h"

namespace {

// Runs a fixed table of distribution-function calls, writes one formatted line per row into a
// string buffer and passes when the whole text equals the stored expected text. Each row names a
// function and its arguments; the dispatcher picks the function and hands back its return code,
// which the test uses to keep or end the row's chain. The rows, the chain bounds and the expected
// lines are tied together by position, so adding or moving a row means changing all three.
enum class Function { binomial_cdf, normal_pdf, gamma_cdf, gamma_inv, binomial_pdf };

// The line of each function, by its place in Function.
constexpr const char* kLineFormats[] = {"Binomial_CDF %f\n", "Normal_PDF %f\n", "Gamma_CDF %f\n",
                                        "Gamma_INV %f\n", "Binomial_PDF %f\n"};

struct Call {
  Function function;
  // Arguments a row leaves out are zero and are not read: normal_pdf uses the first, the gamma
  // functions the first two, the binomial ones all three.
  double args[3];  // in the function's own order
};

// Rows 1 to 25 form the first chain, 26 to 32 the second.
constexpr Call kCalls[] = {
    {Function::binomial_cdf, {3, 0.5, 6}},
    {Function::binomial_cdf, {5, 1.0, 6}},
    {Function::binomial_cdf, {5, 0.0, 6}},
    {Function::binomial_cdf, {6, 0.1, 2}},
    {Function::binomial_cdf, {0, 0.0, 2}},
    {Function::binomial_cdf, {0, 0.9999999, 2}},
    {Function::binomial_cdf, {0, 0.15, 5}},
    {Function::normal_pdf, {3.5}},
    {Function::normal_pdf, {1e20}},
    {Function::normal_pdf, {-1e20}},
    {Function::gamma_cdf, {1, 3}},
    {Function::gamma_cdf, {1e20, 3}},
    {Function::gamma_cdf, {0, 3}},
    {Function::gamma_cdf, {-100, 3}},
    {Function::gamma_cdf, {10, 1e20}},
    {Function::gamma_cdf, {10, 1e-20}},
    {Function::gamma_cdf, {0.01, 0.01}},
    {Function::gamma_inv, {0.5, 3}},
    {Function::gamma_inv, {1e-20, 3}},
    {Function::gamma_inv, {0, 3}},
    {Function::gamma_inv, {0.1, 1e-20}},
    {Function::gamma_inv, {0.1, 1e20}},
    {Function::gamma_inv, {0.9999999999, 10}},
    {Function::gamma_inv, {1, 10}},
    {Function::gamma_inv, {0.002622515927086988, 0.06472525166574095}},
    {Function::binomial_pdf, {3, 0.5, 6}},
    {Function::binomial_pdf, {5, 1.0, 6}},
    {Function::binomial_pdf, {5, 0.0, 6}},
    {Function::binomial_pdf, {6, 0.1, 2}},
    {Function::binomial_pdf, {0, 0.0, 2}},
    {Function::binomial_pdf, {0, 0.9999999, 2}},
    {Function::binomial_pdf, {0, 0.15, 2}},
};
// These row numbers count from 1, as the loop does, not from 0 as the array does.
constexpr int kFirstChainEnd = 25;  // rows 1 to 25
constexpr int kRcRowsFrom = 22;     // "rc=" after rows 22 to 25
constexpr int kSecondChainStart = 26;

// Six decimals are compared, so smaller differences pass unseen. The first line is 42/64 =
// 0.656250: the chance of at most 3 successes in 6 trials at 0.5.
constexpr const char kExpected[] =
    "Binomial_CDF 0.656250\n"
    "Binomial_CDF 0.000000\n"
    "Binomial_CDF 1.000000\n"
    "Binomial_CDF 1.000000\n"
    "Binomial_CDF 1.000000\n"
    "Binomial_CDF 0.000000\n"
    "Binomial_CDF 0.443705\n"
    "Normal_PDF 0.000873\n"
    "Normal_PDF 0.000000\n"
    "Normal_PDF 0.000000\n"
    "Gamma_CDF 0.080301\n"
    "Gamma_CDF 1.000000\n"
    "Gamma_CDF 0.000000\n"
    "Gamma_CDF 0.000000\n"
    "Gamma_CDF 0.000000\n"
    "Gamma_CDF 1.000000\n"
    "Gamma_CDF 0.960347\n"
    "Gamma_INV 2.674060\n"
    "Gamma_INV 0.000000\n"
    "Gamma_INV 0.000000\n"
    "Gamma_INV 0.000000\n"
    "Gamma_INV 99999999987184484000.000000\n"
    "Gamma_INV 1000.000000\n"
    "Gamma_INV 1000.000000\n"
    "Gamma_INV 0.000000\n"
    "Binomial_PDF 0.312500\n"
    "Binomial_PDF 0.000000\n"
    "Binomial_PDF 0.000000\n"
    "Binomial_PDF 0.000000\n"
    "Binomial_PDF 1.000000\n"
    "Binomial_PDF 0.000000\n"
    "Binomial_PDF 0.722500\n";

int32_t call(const Call& c, double* value) {
  switch (c.function) {
    case Function::binomial_cdf:
      return Binomial_CDF(c.args[0], c.args[1], c.args[2], value);
    case Function::normal_pdf:
      return Normal_PDF(c.args[0], value);
    case Function::gamma_cdf:
      return Gamma_CDF(c.args[0], c.args[1], value);
    case Function::gamma_inv:
      return Gamma_INV(c.args[0], c.args[1], value);
    case Function::binomial_pdf:
      return Binomial_PDF(c.args[0], c.args[1], c.args[2], value);
  }
  // Reached only when the value is none of the enumerators; non-zero, so the chain ends as for a
  // failed call.
  return 1;
}

}  // namespace

extern "C" int32_t tst_belu_opt_cdf_pdf(void) {
  base_print("tst_belu_opt_cdf_pdf:\n");
  String_Buffer* buffer = string_buffer_create();
  double value = 0.0;
  int32_t first_chain = 1;
  int32_t second_chain = 1;
  int row = 0;
  for (const Call& c : kCalls) {
    ++row;
    // A chain stops calling at its first non-zero return; its later lines repeat the last
    // value, so the text no longer matches.
    int32_t& chain = row < kSecondChainStart ? first_chain : second_chain;
    // Row 26 is called even when the first chain has ended, because the second has its own flag.
    if (row == 1 || row == kSecondChainStart || chain) {
      if (call(c, &value) != 0) chain = 0;
    }
    char line[100];
    base_snprintf(line, sizeof line, kLineFormats[static_cast<int>(c.function)], value);
    string_buffer_append(buffer, line);
    // If row 23 were the first to fail, these lines would read 1, 0, 0, 0. They come out before
    // the text, which is printed after the loop.
    if (row >= kRcRowsFrom && row <= kFirstChainEnd) base_print("rc=%d\n", first_chain);
  }

  char* text = string_buffer_to_string(buffer);
  base_print("%s", text);
  base_print("-------\n");
  base_print("%s", kExpected);
  // On a match the result is the second chain's flag, so a non-zero return in rows 26 to 32 gives
  // 0 even when the text agrees.
  const int32_t result = std::strcmp(text, kExpected) == 0 ? second_chain : 0;
  string_buffer_free(buffer);
  // The text is read after the buffer is freed, so it has to be an allocation of its own; the size
  // counts the terminator.
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  base_print(result ? "Succeeded\n" : "Failed\n");
  return result;
}
