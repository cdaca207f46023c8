// The statement grammar interpreter: any text parsed as a BELU and as a TSTBELU statement,
// with a library "lib" that holds one table, so options naming data sets open them.
#include <zr/zrhostproc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../host/ext/zredcm/csv.h"
#include "fuzz_support.h"
#include "procs/belu_grammar.h"
#include "procs/tstbelu_grammar.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser writes its messages to standard output: keep them out of the fuzzer's log.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  const std::string folder = fuzz::scratch();
  std::FILE* csv = std::fopen((folder + "/instances.csv").c_str(), "w");
  if (csv == nullptr) std::abort();
  std::fputs("instance_id:double,name:char(8)\n1,a\n", csv);
  std::fclose(csv);
  std::string error;
  if (!zr::zredcm::import_csv(folder + "/instances.csv", folder + "/instances.qdxdat", &error)) {
    std::fprintf(stderr, "fuzz: %s\n", error.c_str());
    std::abort();
  }
  zr::host::set_library("lib", folder);
  // Bare names are looked up in the working folder.
  if (::chdir(folder.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const Grammar_Descriptor* grammar : {belu_grammar_template(), tstbelu_grammar_template()}) {
    Grammar_Descriptor copy = *grammar;
    zr::host::parse_statement_text(&copy, text, MCN_TRACE_SYNTAX | MCN_TRACE_SEMANTIC,
                                   [&](int32_t status, const MCN_Parse_Result* result) {
                                     if (status != 0 || result == nullptr) return;
                                     // Every given option is readable.
                                     volatile size_t sum = 0;
                                     for (int i = 0; i < result->slot_count; ++i) {
                                       const MCN_Option_Slot& s = result->options[i];
                                       if (s.given && s.text != nullptr) {
                                         for (int32_t k = 0; k < s.value.text_length; ++k) {
                                           sum = sum + static_cast<unsigned char>(s.text[k]);
                                         }
                                       }
                                     }
                                   });
  }
  return 0;
}
