// What the fuzz targets share: a scratch folder of their own and the table services.
#ifndef BELU_FUZZ_SUPPORT_H
#define BELU_FUZZ_SUPPORT_H

#include <unistd.h>
#include <zr/host.h>
#include <zr/zrts.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// A folder for the files of one process, on a memory file system when there is one, since
// a fuzz run writes and syncs table files thousands of times a second. Removed at exit.
inline const std::string& scratch() {
  struct Folder {
    std::string path;
    Folder() {
      namespace fs = std::filesystem;
      std::error_code ec;
      const fs::path base =
          fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
      path = (base / ("belu_fuzz_" + std::to_string(::getpid()))).string();
      fs::remove_all(path, ec);
      fs::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Empties the scratch folder.
inline void clear_scratch() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(scratch(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// The table services, loaded once.
inline const ZRTS* table_services() {
  static const ZRTS* ts = [] {
    ZRHandle* h = zr::host::handle();
    ZRExtension* ext = h->zrLoadExtension(h, u"zredcm", 6, 0);
    if (ext == nullptr) {
      std::fprintf(stderr, "fuzz: the table services cannot be loaded\n");
      std::abort();
    }
    return static_cast<const ZRTS*>(h->zrExtensionInterface(ext));
  }();
  return ts;
}

// A connection of the table services to the scratch folder; aborts when there is none.
inline ZRTSHandle* connect_scratch(bool writable) {
  const std::string text = std::string("(DRIVER=BASE;LOCKTABLE=") +
                           (writable ? "SHARE" : "SHRREAD") +
                           ";CATALOG=y;schema=(name=fuzz;primarypath='" + scratch() + "'))";
  const std::u16string connect(text.begin(), text.end());
  ZRTSHandle *e = nullptr, *c = nullptr;
  if (ZRTSAllocEnv(table_services(), &e, 0) != ZRTS_SUCCESS ||
      ZRTSAllocConnect(e, &c, 0) != ZRTS_SUCCESS ||
      ZRTSConnectDriver(c, nullptr, connect.data(), static_cast<int32_t>(connect.size()), nullptr,
                        0, nullptr, 0) != ZRTS_SUCCESS) {
    std::fprintf(stderr, "fuzz: the scratch folder cannot be connected\n");
    std::abort();
  }
  return c;
}

// Reads every diagnostic record of a handle, as a caller reporting a failure does.
inline void drain_diagnostics(ZRTSHandle* h) {
  for (int32_t i = 1; i < 64; ++i) {
    char16_t state[6] = {}, text[513] = {};
    int32_t native = 0, length = 0;
    if (!ZRTS_SUCCEEDED(ZRTSGetDiagRec(h, i, state, &native, text, 513, &length))) break;
  }
}

}  // namespace fuzz

#endif
