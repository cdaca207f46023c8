// The console extension: journals made on it write their lines to standard output, through
// the same writer as the default journal so that lines of every journal keep their order.
#include <zr/zrconio.h>

#include "host_internal.h"

namespace {

ZRStatus write_line(const char16_t* text, int32_t count) {
  if (text == nullptr && count > 0) return ZR_E_INVALID;
  zr::host::detail::console_write_line(
      std::u16string_view(text != nullptr ? text : u"", count > 0 ? count : 0));
  return ZR_OK;
}

ZRStatus flush() {
  zr::host::detail::console_flush();
  return ZR_OK;
}

const ZRCONIOInterface kInterface = {sizeof(ZRCONIOInterface), write_line, flush};

const void* open_extension() {
  return &kInterface;
}

struct Registration {
  Registration() { zr::host::register_extension({"zrconio", open_extension, nullptr}); }
} g_registration;

}  // namespace

namespace zr::host::detail {

const ZRCONIOInterface* console_interface() {
  return &kInterface;
}

}  // namespace zr::host::detail
