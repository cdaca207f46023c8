// The engine's reading of a whole library: the input is a one-hotel library as typed CSV, each
// table imported into a table file, then `BELU` runs on it in this process as zr runs it. The
// first line chooses the run: three characters, WORKFLOW ('3' for 3, else 1), OPEMODE and
// DQMODE ('1' for 1, else 0). Each table follows as a line "@name" and the CSV of the table,
// with its typed header, that `zr import` reads; "instances" is the instance table of the
// library, every other name a table of the data path "hotel".
#include <fcntl.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrhostproc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../host/ext/zredcm/csv.h"
#include "../host/ext/zredcm/table_store.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

bool write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A table's name is a plain word, so that nothing of the input becomes a path outside the
// library.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Imports every "@name" section into the library; false when the input is not one to run: no
// table, a name that is no plain word, or a data path the engine would look for beyond the
// scratch folder (the instance table's paths are relative names without a '/').
bool write_library(std::string_view text, const std::string& library) {
  const std::string hotel = library + "/hotel";
  fs::create_directories(hotel);
  int tables = 0;
  size_t at = text.find('@');
  while (at != std::string_view::npos && (at == 0 || text[at - 1] == '\n')) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) break;
    const std::string_view name = text.substr(at + 1, eol - at - 1);
    size_t next = text.find("\n@", eol);
    const std::string_view csv =
        text.substr(eol + 1, next == std::string_view::npos ? std::string_view::npos : next - eol);
    at = next == std::string_view::npos ? next : next + 1;
    if (!plain_name(name)) return false;
    const bool instances = name == "instances";
    if (instances && csv.find('/') != std::string_view::npos) return false;
    const std::string csv_file = library + "/in.csv";
    if (!write_file(csv_file, csv)) std::abort();
    std::string error;
    const std::string table =
        zr::zredcm::table_path(instances ? library : hotel, std::string(name));
    // A CSV that zr import refuses leaves the table out: the run meets it as missing.
    if (zr::zredcm::import_csv(csv_file, table, &error)) tables += 1;
    fs::remove(csv_file);
  }
  return tables > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The journal of every run would bury the fuzzer's own lines.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  zr::zredcm::configure_sqlite();
  zr::host::set_module_path(BELU_FUZZ_MODULE_DIR);
  zr::host::set_setting_int("ZRNLS.JOV_SESSION_CEI", 20);
  zr::host::adopt_current_thread("fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  if (eol == std::string_view::npos || eol < 3) return 0;
  const int workflow = input[0] == '3' ? 3 : 1;
  const int opemode = input[1] == '1' ? 1 : 0;
  const int dqmode = input[2] == '1' ? 1 : 0;

  fuzz::clear_scratch();
  const std::string library = fuzz::scratch() + "/lib";
  if (write_library(input.substr(eol + 1), library)) {
    // Data paths are relative to the folder the run is started in.
    std::error_code ec;
    const fs::path before = fs::current_path(ec);
    fs::current_path(library);
    zr::host::set_library("lib", library);
    const std::string statement =
        "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 MAX_CPU_THREADS=1 WORKFLOW=" +
        std::to_string(workflow) + " OPEMODE=" + std::to_string(opemode) +
        " DQMODE=" + std::to_string(dqmode);
    std::string procedure;
    zr::host::run_statement(statement, &procedure);
    std::fflush(stdout);
    fs::current_path(before, ec);
  }
  fuzz::clear_scratch();
  return 0;
}
