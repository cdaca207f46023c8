// The connection-text parser: any text, directly and through the table services (whose texts
// are UTF-16, so the bytes are also tried as UTF-16 code units, lone surrogates included).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../host/ext/zredcm/connect_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zr::zredcm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  NativeConnection native;
  std::string reason;
  const ConnectTextResult result = parse_connect_text(text, &native, &reason);
  if (result == ConnectTextResult::Native) {
    for (char c : native.folder) {
      if (static_cast<unsigned char>(c) < 0x20) std::abort();  // refused by the parser
    }
  } else if (reason.empty()) {
    std::fprintf(stderr, "a refused connection text has no reason\n");
    std::abort();
  }

  static ZRTSHandle* environment = [] {
    ZRTSHandle* e = nullptr;
    if (ZRTSAllocEnv(fuzz::table_services(), &e, 0) != ZRTS_SUCCESS) std::abort();
    return e;
  }();
  std::u16string wide = zr::host::utf8_to_utf16(text);
  std::u16string raw(size / 2, u'\0');
  std::memcpy(raw.data(), data, raw.size() * 2);
  for (const std::u16string* t : {&wide, &raw}) {
    ZRTSHandle* c = nullptr;
    if (ZRTSAllocConnect(environment, &c, 0) != ZRTS_SUCCESS) std::abort();
    char16_t out[64];
    int32_t out_length = 0;
    ZRStatus st = ZRTSConnectDriver(c, nullptr, t->data(), static_cast<int32_t>(t->size()), out, 64,
                                    &out_length, 0);
    if (!ZRTS_SUCCEEDED(st)) fuzz::drain_diagnostics(c);
    if (ZRTS_SUCCEEDED(st)) ZRTSDisconnect(c);
    ZRTSFreeConnect(c);
  }
  return 0;
}
