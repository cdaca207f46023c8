// The CSV reader with its typed header: any bytes as the file that `zr import` reads. An
// accepted file must give a table that `zr export` writes back and that imports again to the
// same CSV.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../host/ext/zredcm/csv.h"
#include "fuzz_support.h"

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zr::zredcm;
  const std::string folder = fuzz::scratch();
  const std::string csv = folder + "/in.csv", table = folder + "/t.qdxdat";
  if (!write_file(csv, std::string(reinterpret_cast<const char*>(data), size))) std::abort();
  std::string error, exported, again;
  if (import_csv(csv, table, &error)) {
    if (!export_csv(table, &exported, &error)) {
      std::fprintf(stderr, "an imported table does not export: %s\n", error.c_str());
      std::abort();
    }
    const std::string csv2 = folder + "/again.csv", table2 = folder + "/u.qdxdat";
    if (!write_file(csv2, exported)) std::abort();
    if (!import_csv(csv2, table2, &error) || !export_csv(table2, &again, &error)) {
      std::fprintf(stderr, "an exported table does not import again: %s\n", error.c_str());
      std::abort();
    }
    if (again != exported) {
      std::fprintf(stderr, "export, import and export differ:\n%s\n--\n%s\n", exported.c_str(),
                   again.c_str());
      std::abort();
    }
  } else if (error.empty()) {
    std::fprintf(stderr, "a refused file has no message\n");
    std::abort();
  }
  fuzz::clear_scratch();
  return 0;
}
