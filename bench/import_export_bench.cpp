// zr import and zr export of a generated hotel's demand forecast (the generator's flags
// --nights 120 --room-types 10 --segments 5 --lengths 7 --windows 6 --prices 10: 1,411,200 rows,
// 48 MB) and of its first 100,000 rows: each command runs as a child process, as a user runs
// it, and is reported with its wall time and its peak resident memory (the child's maximum
// RSS). Memory that does not grow with the rows shows as the same peak at both sizes.
//
// Each command runs a second time under a limit of 60,000 KiB of address space (ulimit -v
// 60000); the counter under_limit is 1 when it succeeded there. The CSV is generated once into
// the build folder and kept while the generator and its flags are the same.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGeneratorFlags[] = {"--nights",   "120", "--room-types", "10",
                                           "--segments", "5",   "--lengths",    "7",
                                           "--windows",  "6",   "--prices",     "10"};
constexpr long kAddressLimitKib = 60000;

using belu_bench::Child_Result;
using belu_bench::read_file;

[[noreturn]] void die(const std::string& why) {
  belu_bench::die("import_export_bench", why);
}

Child_Result run(const std::vector<std::string>& argv, const fs::path& log, long limit_kib) {
  return belu_bench::run_child(argv, log, limit_kib);
}

const fs::path& work_dir() {
  static const fs::path dir = BELU_BENCH_WORK_DIR;
  return dir;
}

// The generated demand forecast, and a file of its header and first 100,000 rows.
void make_inputs() {
  const fs::path generator = fs::path(BELU_SOURCE_DIR) / "scripts" / "gen_hotel.py";
  std::vector<std::string> argv = {"/usr/bin/env", "python3", generator.string()};
  for (const char* flag : kGeneratorFlags) argv.push_back(flag);
  std::string stamp = read_file(generator) + "\n";
  for (const std::string& a : argv) stamp += a + " ";
  const fs::path stamp_file = work_dir() / "stamp";
  if (fs::exists(stamp_file) && read_file(stamp_file) == stamp) return;
  fs::remove_all(work_dir());
  fs::create_directories(work_dir());
  argv.push_back("--out");
  argv.push_back((work_dir() / "hotel").string());
  std::fprintf(stderr, "import_export_bench: generating the hotel\n");
  if (run(argv, work_dir() / "generate.log", 0).status != 0)
    die("the generator failed: see " + (work_dir() / "generate.log").string());
  fs::rename(work_dir() / "hotel" / "demand_forecast.csv", work_dir() / "rows1411200.csv");
  fs::remove_all(work_dir() / "hotel");
  std::ifstream in(work_dir() / "rows1411200.csv", std::ios::binary);
  std::ofstream out(work_dir() / "rows100000.csv", std::ios::binary);
  std::string line;
  for (int i = 0; i <= 100000 && std::getline(in, line); ++i) out << line << '\n';
  if (!out) die("cannot write the 100,000-row file");
  std::ofstream(stamp_file) << stamp;
}

// One command at one size: "import" the CSV into the size's table file, or "export" that
// table (made by the import before it) to a CSV file.
void BM_Command(benchmark::State& state, const std::string& command, int rows) {
  const std::string size = std::to_string(rows);
  const fs::path csv = work_dir() / ("rows" + size + ".csv");
  const fs::path table = work_dir() / ("t" + size) / "demand_forecast.qdxdat";
  const fs::path exported = work_dir() / ("export" + size + ".csv");
  fs::create_directories(table.parent_path());
  const std::vector<std::string> argv =
      command == "import"
          ? std::vector<std::string>{BELU_ZR_PATH, "import", csv.string(), table.string()}
          : std::vector<std::string>{BELU_ZR_PATH, "export", table.string(), exported.string()};
  const fs::path log = work_dir() / (command + ".log");
  for (auto _ : state) {
    const Child_Result r = run(argv, log, 0);
    if (r.status != 0) die("zr " + command + " failed: see " + log.string());
    const Child_Result limited = run(argv, log, kAddressLimitKib);
    state.SetIterationTime(r.seconds);
    state.counters["peak_rss_MB"] = static_cast<double>(r.max_rss_kib) / 1024.0;
    state.counters["under_limit"] = limited.status == 0 ? 1 : 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  make_inputs();
  // The imports first: each export reads the table its size's import wrote.
  for (const char* command : {"import", "export"}) {
    for (int rows : {100000, 1411200}) {
      const std::string name = std::string(command) + "/" + std::to_string(rows);
      benchmark::RegisterBenchmark(name.c_str(), BM_Command, std::string(command), rows)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
