// Whole runs of the BELU statement (workflow 1, its data-quality mode, and workflow 3) on
// generated hotel libraries, against an I/O floor measured in the same run.
//
// Each run starts zr as a child process, as a revenue manager's nightly job does, and reports
// its wall time, the time of each phase (load, remaining demand, optimisation, writing results;
// from the task timings the engine logs under TRACE='PERF'), and its peak resident memory (the
// child's maximum RSS). The I/O floor reads every row of every input table and writes every row
// of every result table of the same library with raw SQLite, in this process.
//
// The run ends with the figures the goals are stated in: run / floor, growth with nights and
// room types, bytes of peak memory per input demand row, the throughput of 8 hotels on 8
// workers against the same 8 on one worker, one hotel on 8 workers against one worker, the
// same for workflow 3 (whose demand rows are its booking pace), and the machine's load while
// it ran. Libraries are
// generated once into the build folder and kept while the generator and its flags are the same
// (remove the folder whole_run of the build to make them again).
// BELU_WHOLE_RUN_RLP=example (or goal) adds workflow 2 with its default 10 scenarios on 1 and 8
// workers (select those alone with --benchmark_filter=Rlp).
// BELU_WHOLE_RUN_SIZES=small runs smaller hotels (for a quick look); each run is repeated three
// times unless --benchmark_repetitions says otherwise.
// BELU_WHOLE_RUN_BASELINE=ZR adds this build's nightly runs (replacing the night before's
// result tables) paired with another zr's: the 120-night hotel and a workflow-3 hotel whose price
// decisions take hundreds of MB.
// BELU_WHOLE_RUN_GIVE_BACK=PAIRS (a build with -DBELU_FAULT_INJECTION=ON) adds what giving a
// chunk's freed heap back costs, in chunks of one hotel: workflow 2 on 8 hotels of 30 nights
// over 4 paths and workflow 1 on 16 hotels of 60 nights over 4 paths, 4 workers each, each run
// paired with the same run that gives nothing back (select those alone with
// --benchmark_filter=GiveBack).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The first night of every generated hotel, a day number; the runs are for that night.
constexpr int kFirstNight = 24472;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "whole_run_bench: %s\n", why.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// Libraries

struct Hotel_Size {
  int nights, room_types, segments, lengths, windows, price_points, hotels, paths;
  int workflow = 1;  // 3: the generator's tables of the time dynamic programme
  std::string key() const {
    char text[96];
    std::snprintf(text, sizeof text, "n%d_r%d_s%d_l%d_w%d_p%d_h%d_d%d%s", nights, room_types,
                  segments, lengths, windows, price_points, hotels, paths,
                  workflow == 3 ? "_wf3" : "");
    return text;
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a program to its end with its output to a file; returns its exit status and its usage.
struct Child_Result {
  int status = -1;
  double seconds = 0;
  rusage usage{};
};
Child_Result run_child(const std::vector<std::string>& argv, const fs::path& cwd,
                       const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child_Result r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (wait4(pid, &status, 0, &r.usage) != pid) die("lost child " + argv[0]);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The peak RSS that wait4 gives for a child started without its own copy of memory (vfork, as
// posix_spawn starts it) also counts the memory of the process it was started from, this one.
// So a run goes through a fresh image of this program, small, which forks, executes zr and
// writes zr's wall time, peak RSS and processor time to a file.
constexpr const char* kMeasureFlag = "--whole-run-measure";

// argv: this program, kMeasureFlag, the report file, the program to run and its arguments.
int measure_main(char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 127;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec * 1e-6;
  if (FILE* f = std::fopen(argv[2], "w")) {
    std::fprintf(f, "%.6f %ld %.6f\n", seconds, usage.ru_maxrss, cpu);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string g_self;  // this program

struct Library {
  Hotel_Size size;
  fs::path root;                   // zr runs here; the instance table is root/instances
  std::vector<fs::path> inputs;    // every input table file
  std::vector<std::string> paths;  // the data paths, relative to root
  int current_period = 0;
  int64_t demand_rows = 0;
  int64_t instances = 0;  // rows of the instance table (workflow 3: one per night)
};

// Generates the library by the generator's own flags and imports its CSV files with zr.
Library make_library(const Hotel_Size& s) {
  Library lib;
  lib.size = s;
  lib.root = fs::path(BELU_BENCH_WORK_DIR) / s.key();
  const fs::path generator = fs::path(BELU_SOURCE_DIR) / "scripts" / "gen_hotel.py";
  if (!fs::exists(generator)) die("the library generator is missing: " + generator.string());
  std::vector<std::string> argv = {"/usr/bin/env", "python3", generator.string()};
  const std::pair<const char*, int> flags[] = {
      {"--nights", s.nights},       {"--start-day", kFirstNight}, {"--room-types", s.room_types},
      {"--segments", s.segments},   {"--lengths", s.lengths},     {"--windows", s.windows},
      {"--prices", s.price_points}, {"--instances", s.hotels},    {"--paths", s.paths}};
  for (const auto& [flag, value] : flags) {
    argv.push_back(flag);
    argv.push_back(std::to_string(value));
  }
  argv.push_back("--path-name");
  argv.push_back("hotel");
  if (s.workflow == 3) {
    argv.push_back("--workflow");
    argv.push_back("3");
  }
  std::string stamp = read_file(generator) + "\n";
  for (const std::string& a : argv) stamp += a + " ";
  const fs::path stamp_file = lib.root / "stamp";
  const fs::path tables = lib.root / "lib";
  if (!fs::exists(stamp_file) || read_file(stamp_file) != stamp) {
    fs::remove_all(lib.root);
    fs::create_directories(lib.root);
    const fs::path csv = lib.root / "csv";
    argv.push_back("--out");
    argv.push_back(csv.string());
    std::fprintf(stderr, "whole_run_bench: generating %s\n", s.key().c_str());
    if (run_child(argv, lib.root, lib.root / "generate.log").status != 0)
      die("the generator failed: see " + (lib.root / "generate.log").string());
    // One data path's tables lie beside the instance table; several lie in a folder each.
    for (const auto& entry : fs::recursive_directory_iterator(csv)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".csv") continue;
      fs::path relative = fs::relative(entry.path(), csv);
      if (s.paths == 1 && relative.stem() != "instances") relative = "hotel" / relative;
      fs::path target = tables / relative;
      target.replace_extension(".qdxdat");
      fs::create_directories(target.parent_path());
      if (run_child({BELU_ZR_PATH, "import", entry.path().string(), target.string()}, lib.root,
                    lib.root / "import.log")
              .status != 0)
        die("cannot import " + entry.path().string());
    }
    fs::remove_all(csv);
    // The input tables, as imported: whatever else a data path holds later is a result.
    std::ofstream inputs(lib.root / "inputs.txt");
    for (const auto& entry : fs::recursive_directory_iterator(tables)) {
      if (entry.is_regular_file()) inputs << entry.path().string() << "\n";
    }
    inputs.close();
    std::ofstream(stamp_file, std::ios::binary) << stamp;
  }
  std::istringstream inputs(read_file(lib.root / "inputs.txt"));
  for (std::string line; std::getline(inputs, line);) {
    if (!line.empty()) lib.inputs.push_back(line);
  }
  std::sort(lib.inputs.begin(), lib.inputs.end());
  return lib;
}

// ---------------------------------------------------------------------------------------------
// Raw SQLite

struct Db {
  sqlite3* db = nullptr;
  Db(const fs::path& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      die("cannot open " + path.string());
  }
  ~Db() { sqlite3_close(db); }
};
struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      die(sql + ": " + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st); }
};

// The one table a table file holds.
std::string table_of(sqlite3* db) {
  Statement st(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name LIMIT 1");
  if (sqlite3_step(st.st) != SQLITE_ROW) return {};
  return reinterpret_cast<const char*>(sqlite3_column_text(st.st, 0));
}

int64_t count_rows(const fs::path& file) {
  Db db(file, SQLITE_OPEN_READONLY);
  Statement st(db.db, "SELECT count(*) FROM \"" + table_of(db.db) + "\"");
  return sqlite3_step(st.st) == SQLITE_ROW ? sqlite3_column_int64(st.st, 0) : 0;
}

// Reads every row of a table file and takes every value, as the reader must.
int64_t read_every_row(const fs::path& file, double* sum) {
  Db db(file, SQLITE_OPEN_READONLY);
  Statement st(db.db, "SELECT * FROM \"" + table_of(db.db) + "\"");
  const int columns = sqlite3_column_count(st.st);
  int64_t rows = 0;
  while (sqlite3_step(st.st) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(st.st, c) == SQLITE_TEXT)
        *sum += sqlite3_column_bytes(st.st, c);
      else
        *sum += sqlite3_column_double(st.st, c);
    }
    ++rows;
  }
  return rows;
}

// A result table as written: its CREATE statement and its rows, to be written again.
struct Table_Copy {
  std::string name, create, insert;
  int columns = 0;
  std::vector<sqlite3_value*> values;  // row-major
  Table_Copy() = default;
  Table_Copy(const Table_Copy&) = delete;
  Table_Copy(Table_Copy&& o) noexcept
      : name(std::move(o.name)),
        create(std::move(o.create)),
        insert(std::move(o.insert)),
        columns(o.columns),
        values(std::move(o.values)) {}
  ~Table_Copy() {
    for (sqlite3_value* v : values) sqlite3_value_free(v);
  }
  int64_t rows() const { return columns > 0 ? static_cast<int64_t>(values.size()) / columns : 0; }
};

Table_Copy copy_table(const fs::path& file) {
  Table_Copy t;
  Db db(file, SQLITE_OPEN_READONLY);
  t.name = table_of(db.db);
  {
    Statement st(db.db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    sqlite3_bind_text(st.st, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.st) != SQLITE_ROW) die("no table in " + file.string());
    t.create = reinterpret_cast<const char*>(sqlite3_column_text(st.st, 0));
  }
  Statement st(db.db, "SELECT * FROM \"" + t.name + "\"");
  t.columns = sqlite3_column_count(st.st);
  t.insert = "INSERT INTO \"" + t.name + "\" VALUES (";
  for (int c = 0; c < t.columns; ++c) t.insert += c ? ", ?" : "?";
  t.insert += ")";
  while (sqlite3_step(st.st) == SQLITE_ROW) {
    for (int c = 0; c < t.columns; ++c)
      t.values.push_back(sqlite3_value_dup(sqlite3_column_value(st.st, c)));
  }
  return t;
}

void write_table(const Table_Copy& t, const fs::path& folder) {
  belu_bench::raw_sqlite_replace(
      (folder / (t.name + ".qdxdat")).string(), t.create, t.insert, static_cast<int>(t.rows()),
      [&](sqlite3_stmt* st, int row) {
        for (int c = 0; c < t.columns; ++c)
          sqlite3_bind_value(st, c + 1, t.values[static_cast<size_t>(row) * t.columns + c]);
      });
}

// ---------------------------------------------------------------------------------------------
// Runs

struct Run_Options {
  int workers = 1;
  bool dq = false;
  int workflow = 1;
  int chunk_instances = 0;  // MAX_NUM_INSTANCES=; 0: every hotel in one chunk
  bool keep_freed_memory = false;  // the test build's BELU_KEEP_FREED_MEMORY
  // Another zr to run (empty: this build's), and whether the earlier run's result tables stay,
  // for the run to replace them as a nightly run does.
  std::string zr{};
  bool replace_results = false;
};

// Workflow 2's tasks of an instance: the preparation, 10 simulations (the default number of
// scenarios) and the post-processing, then four writers.
constexpr int kRlpOptimisationTasks = 12;

struct Phases {
  double load = 0, remaining_demand = 0, optimisation = 0, write = 0, tasks_other = 0;
};

// Task ids of the service's graphs: a load graph from 10000 + 25k (its tenth task builds the
// remaining demand), free-up graphs from 30001, and per instance a workflow task at a multiple
// of 100 followed by its six writers and the manager's delete (workflow 2: twelve optimisation
// tasks, then four writers).
void add_task_time(int id, double seconds, int workflow, Phases* p) {
  if (id > 10000 && id < 30000) {
    ((id - 10000) % 25 == 10 ? p->remaining_demand : p->load) += seconds;
  } else if (id > 30000) {
    p->load += seconds;
  } else if (id >= 100) {
    const int step = id % 100;
    const int optimisation = workflow == 2 ? kRlpOptimisationTasks : 1;
    const int writers = workflow == 2 ? 4 : 6;
    if (step < optimisation)
      p->optimisation += seconds;
    else if (step < optimisation + writers)
      p->write += seconds;
    else
      p->tasks_other += seconds;
  }
}

Phases parse_phases(const std::string& journal, int workflow) {
  static const std::regex line(
      "time taken to (complete|execute) task ([0-9]+) IS ([0-9.]+) seconds");
  Phases p;
  for (auto it = std::sregex_iterator(journal.begin(), journal.end(), line);
       it != std::sregex_iterator(); ++it) {
    add_task_time(std::stoi((*it)[2]), std::stod((*it)[3]), workflow, &p);
  }
  return p;
}

struct Run_Result {
  double seconds = 0;
  double peak_bytes = 0;
  double cpu_seconds = 0;
  Phases phases;
  fs::path out;  // the data paths' result tables of this run
};

// The result tables of a run: files a run wrote in a data path.
std::vector<fs::path> result_files(const Library& lib) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(lib.root / "lib")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".qdxdat") continue;
    if (std::find(lib.inputs.begin(), lib.inputs.end(), entry.path()) == lib.inputs.end())
      out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void remove_results(const Library& lib) {
  for (const fs::path& f : result_files(lib)) fs::remove(f);
}

Run_Result run_belu(const Library& lib, const Run_Options& o) {
  if (!o.replace_results) remove_results(lib);
  // A library made for workflow 3 runs only workflow 3; workflow 1's libraries run workflow 2 too.
  const int workflow = lib.size.workflow == 1 ? o.workflow : lib.size.workflow;
  char statement[512];
  std::snprintf(statement, sizeof statement,
                "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=%d WORKFLOW=%d "
                "MAX_CPU_THREADS=%d MAX_NUM_INSTANCES=%lld DQMODE=%d TRACE='PERF';",
                lib.current_period, workflow, o.workers,
                static_cast<long long>(o.chunk_instances > 0 ? o.chunk_instances : lib.instances),
                o.dq ? 1 : 0);
  if (o.keep_freed_memory) {
    setenv("BELU_KEEP_FREED_MEMORY", "1", 1);
  } else {
    unsetenv("BELU_KEEP_FREED_MEMORY");
  }
  const fs::path journal = lib.root / "journal.txt";
  const fs::path report = lib.root / "usage.txt";
  const std::string zr = o.zr.empty() ? std::string(BELU_ZR_PATH) : o.zr;
  const Child_Result c = run_child({g_self, kMeasureFlag, report.string(), zr, "--lib",
                                    "lib=" + (lib.root / "lib").string(), "-e", statement},
                                   lib.root / "lib", journal);
  const std::string text = read_file(journal);
  if (c.status != 0 || text.find("ERROR") != std::string::npos)
    die("the run failed (status " + std::to_string(c.status) + "): see " + journal.string());
  Run_Result r;
  long peak_kb = 0;
  if (std::sscanf(read_file(report).c_str(), "%lf %ld %lf", &r.seconds, &peak_kb, &r.cpu_seconds) !=
      3)
    die("no usage report from the run: " + report.string());
  r.peak_bytes = static_cast<double>(peak_kb) * 1024.0;
  r.phases = parse_phases(text, workflow);
  return r;
}

// ---------------------------------------------------------------------------------------------
// The benchmarks

double load_average() {
  double one = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// One library per size, made on first use, with the result tables of its first run (one
// worker) as the reference that every later run of it must match byte for byte (in data-quality
// mode: its first run in that mode).
struct Subject {
  Library lib;
  std::vector<Table_Copy> results;
  std::map<int, std::map<fs::path, std::string>> reference;  // by reference_key
};

// Runs are compared with the first of their workflow and data-quality mode.
int reference_key(const Run_Options& o) {
  return o.workflow * 2 + (o.dq ? 1 : 0);
}
std::map<std::string, std::unique_ptr<Subject>> g_subjects;

std::map<fs::path, std::string> result_bytes(const Library& lib) {
  std::map<fs::path, std::string> out;
  for (const fs::path& f : result_files(lib)) out[fs::relative(f, lib.root)] = read_file(f);
  return out;
}

// The library's first run is one worker of the workflow that asks for it first.
Subject& subject(const Hotel_Size& s, int workflow = 1) {
  auto& slot = g_subjects[s.key()];
  if (slot) return *slot;
  slot = std::make_unique<Subject>();
  slot->lib = make_library(s);
  // Workflow 3's demand is its booking pace.
  for (const fs::path& f : slot->lib.inputs) {
    if (f.stem() == "demand_forecast" || f.stem() == "booking_pace_forecast")
      slot->lib.demand_rows += count_rows(f);
    if (f.stem() == "instances") slot->lib.instances += count_rows(f);
  }
  slot->lib.current_period = kFirstNight;
  const Run_Options first{1, false, workflow};
  run_belu(slot->lib, first);
  slot->reference[reference_key(first)] = result_bytes(slot->lib);
  for (const fs::path& f : result_files(slot->lib)) slot->results.push_back(copy_table(f));
  return *slot;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What the closing lines report of each run: its median time comes from the reporter.
struct Figures {
  double peak_bytes = 0, demand_rows = 0;
  int runs = 0, identical = 0;
  std::vector<double> cpu;  // processor seconds of each run
  double median_cpu() const { return median(cpu); }
};
std::map<std::string, Figures> g_figures;
double g_load_min = 1e9, g_load_max = 0;

void note_load() {
  const double load = load_average();
  g_load_min = std::min(g_load_min, load);
  g_load_max = std::max(g_load_max, load);
}

void BM_Run(benchmark::State& state, std::string name, Hotel_Size size, Run_Options options) {
  Subject& s = subject(size, options.workflow);
  note_load();
  Figures& f = g_figures[name];
  Run_Result last;
  for (auto _ : state) {
    last = run_belu(s.lib, options);
    state.SetIterationTime(last.seconds);
    f.cpu.push_back(last.cpu_seconds);
    f.runs += 1;
    // The first data-quality run of a library is the reference of the later ones.
    const int key = reference_key(options);
    if (s.reference.count(key) == 0) s.reference[key] = result_bytes(s.lib);
    if (result_bytes(s.lib) == s.reference[key]) f.identical += 1;
  }
  note_load();
  f.peak_bytes = std::max(f.peak_bytes, last.peak_bytes);
  f.demand_rows = static_cast<double>(s.lib.demand_rows);
  // The phases are told apart by workflow 1's task ids.
  if (size.workflow == 1) {
    state.counters["load_s"] = last.phases.load;
    state.counters["remdmd_s"] = last.phases.remaining_demand;
    state.counters["opt_s"] = last.phases.optimisation;
    state.counters["write_s"] = last.phases.write;
  }
  // With several workers the phases are sums over the workers' tasks.
  if (options.workers == 1 && size.workflow == 1) {
    state.counters["other_s"] = last.seconds - last.phases.load - last.phases.remaining_demand -
                                last.phases.optimisation - last.phases.write;
  }
  state.counters["cpu_s"] = last.cpu_seconds;
  state.counters["peak_MB"] = last.peak_bytes / 1048576.0;
  state.counters["dmd_rows"] = static_cast<double>(s.lib.demand_rows);
  state.counters["load1"] = load_average();
}

void BM_Floor(benchmark::State& state, std::string name, Hotel_Size size) {
  Subject& s = subject(size);
  note_load();
  const fs::path out = s.lib.root / "floor";
  double read_seconds = 0, write_seconds = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    timespec cpu_start{}, cpu_end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
    const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    rows = 0;
    for (const fs::path& f : s.lib.inputs) rows += read_every_row(f, &sum);
    const auto read = std::chrono::steady_clock::now();
    for (const Table_Copy& t : s.results) write_table(t, out);
    const auto end = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
    g_figures[name].cpu.push_back(static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
                                  (cpu_end.tv_nsec - cpu_start.tv_nsec) * 1e-9);
    benchmark::DoNotOptimize(sum);
    read_seconds = std::chrono::duration<double>(read - start).count();
    write_seconds = std::chrono::duration<double>(end - read).count();
    state.SetIterationTime(read_seconds + write_seconds);
  }
  fs::remove_all(out);
  int64_t written = 0;
  for (const Table_Copy& t : s.results) written += t.rows();
  state.counters["read_s"] = read_seconds;
  state.counters["write_s"] = write_seconds;
  state.counters["rows_read"] = static_cast<double>(rows);
  state.counters["rows_written"] = static_cast<double>(written);
  state.counters["load1"] = load_average();
}

// Pairs of runs of one library, the engine as built (A) and the same giving nothing back at
// a chunk's end (B), in turn, so that the machine's drift falls on both alike: the medians of
// A / B of each pair, by the benchmark's name.
struct Paired {
  std::vector<double> cpu, wall;
};
std::map<std::string, Paired> g_paired;

// The library of size, for runs paired on it: every hotel in one chunk.
Library paired_library(const Hotel_Size& size) {
  Library lib = make_library(size);
  lib.current_period = kFirstNight;
  for (const fs::path& f : lib.inputs) {
    if (f.stem() == "instances") lib.instances += count_rows(f);
  }
  return lib;
}

// Runs a and b on lib in turn, as many pairs as the benchmark asks, each pair's results to record.
template <typename Record>
void paired_runs(benchmark::State& state, const Library& lib, const Run_Options& a,
                 const Run_Options& b, Record&& record) {
  for (auto _ : state) {
    const Run_Result ra = run_belu(lib, a);
    const Run_Result rb = run_belu(lib, b);
    state.SetIterationTime(ra.seconds);
    record(ra, rb);
  }
}

// Registered only in a build with the test hooks, which can keep a chunk's freed heap.
[[maybe_unused]] void BM_GiveBack(benchmark::State& state, std::string name, Hotel_Size size, int workflow) {
  const Library lib = paired_library(size);
  note_load();
  const Run_Options given_back{4, false, workflow, 1, false};
  Run_Options kept = given_back;
  kept.keep_freed_memory = true;
  Paired& p = g_paired[name];
  paired_runs(state, lib, given_back, kept, [&](const Run_Result& a, const Run_Result& b) {
    p.cpu.push_back(a.cpu_seconds / b.cpu_seconds);
    p.wall.push_back(a.seconds / b.seconds);
  });
  note_load();
  state.counters["cpu_ratio"] = median(p.cpu);
  state.counters["wall_ratio"] = median(p.wall);
  state.counters["load1"] = load_average();
}

// A nightly run over the result tables of the night before, this build (A) against another
// zr (BELU_WHOLE_RUN_BASELINE, B) in turn on one library, each replacing the tables the other
// wrote: what putting a path's tables in place costs against that build, in processor time, wall
// time and peak memory, as medians of A / B pair by pair.
struct Publication_Pairs {
  std::vector<double> cpu, wall, peak;
  double result_bytes = 0;
};
std::map<std::string, Publication_Pairs> g_publication;

void BM_Publish(benchmark::State& state, std::string name, Hotel_Size size, std::string baseline) {
  const Library lib = paired_library(size);
  Run_Options ours;
  ours.workflow = size.workflow;
  ours.replace_results = true;
  Run_Options theirs = ours;
  theirs.zr = baseline;
  // The night before's tables, written once by each.
  run_belu(lib, theirs);
  run_belu(lib, ours);
  note_load();
  Publication_Pairs& p = g_publication[name];
  paired_runs(state, lib, ours, theirs, [&](const Run_Result& a, const Run_Result& b) {
    p.cpu.push_back(a.cpu_seconds / b.cpu_seconds);
    p.wall.push_back(a.seconds / b.seconds);
    p.peak.push_back(a.peak_bytes / b.peak_bytes);
  });
  note_load();
  for (const fs::path& f : result_files(lib)) p.result_bytes += static_cast<double>(fs::file_size(f));
  state.counters["cpu_ratio"] = median(p.cpu);
  state.counters["wall_ratio"] = median(p.wall);
  state.counters["peak_ratio"] = median(p.peak);
}

// The median time of a run by its name.
double time_of(const std::map<std::string, double>& times, const std::string& name) {
  for (const auto& [full, seconds] : times) {
    if (full.rfind(name + "/", 0) == 0) return seconds;
  }
  return 0;
}

void print_goals(const std::map<std::string, double>& times) {
  // On a busy machine the wall times of a run scatter widely; its processor time much less.
  auto ratio = [&](const char* what, const std::string& ours, const std::string& base,
                   const char* goal) {
    const double a = time_of(times, ours), b = time_of(times, base);
    const double ca = g_figures[ours].median_cpu(), cb = g_figures[base].median_cpu();
    if (a > 0 && b > 0) {
      std::printf("%-44s wall %7.3f, processor time %7.3f   (goal %s)\n", what, a / b,
                  cb > 0 ? ca / cb : 0.0, goal);
    }
  };
  std::printf("\nGoals (ratios of medians measured in this run)\n");
  ratio("whole run / its I/O floor", "Run", "Floor", "<= 2.5");
  ratio("data-quality run / the I/O floor", "RunDq", "Floor", "none");
  ratio("twice the nights: time / base time", "RunNights2", "Run", "<= 2.2");
  ratio("twice the room types: time / base time", "RunRooms2", "Run", "<= 2.2");
  auto speedup = [&](const char* what, const std::string& one_worker,
                     const std::string& eight_workers, const char* goal) {
    const double one = time_of(times, one_worker), eight = time_of(times, eight_workers);
    if (one > 0 && eight > 0)
      std::printf("%-44s wall %7.3f   (goal %s)\n", what, one / eight, goal);
  };
  speedup("8 hotels: throughput 8 workers / 1 worker", "Group8Workers1", "Group8Workers8", ">= 6");
  speedup("one hotel: time 1 worker / 8 workers", "Run", "RunWorkers8", ">= 3");
  std::printf("Workflow 3\n");
  ratio("whole run / its I/O floor", "Wf3Run", "Wf3Floor", "<= 2.5");
  ratio("twice the nights: time / base time", "Wf3RunNights2", "Wf3Run", "<= 2.2");
  ratio("twice the room types: time / base time", "Wf3RunRooms2", "Wf3Run", "<= 2.2");
  speedup("8 hotels: throughput 8 workers / 1 worker", "Wf3Group8Workers1", "Wf3Group8Workers8",
          ">= 6");
  speedup("one hotel: time 1 worker / 8 workers", "Wf3Run", "Wf3RunWorkers8", ">= 3");
  for (const char* hotel : {"Example", "Goal"}) {
    const std::string name = std::string("Rlp10") + hotel;
    const double w1 = time_of(times, name + "Workers1"), w8 = time_of(times, name + "Workers8");
    if (w1 > 0 && w8 > 0) {
      std::printf("%-44s wall %7.3f   (goal >= 5)\n",
                  (std::string("workflow 2, 10 scenarios, ") + hotel + ": 1 / 8 workers").c_str(),
                  w1 / w8);
    }
  }
  for (const auto& [name, f] : g_figures) {
    if (f.demand_rows <= 0) continue;
    const double wall = time_of(times, name) / 1000.0;  // the runs report milliseconds
    std::printf("%-16s median wall %8.3f s, processor %8.3f s\n", name.c_str(), wall,
                f.median_cpu());
    const double mb = 1048576.0;
    std::printf(
        "%-16s peak %7.1f MB for %9.0f demand rows: %6.1f B per row, (peak - 50 MB) / rows "
        "%6.1f B (goal <= 250); results identical to the reference in %d of %d runs\n",
        name.c_str(), f.peak_bytes / mb, f.demand_rows, f.peak_bytes / f.demand_rows,
        (f.peak_bytes - 50 * mb) / f.demand_rows, f.identical, f.runs);
  }
  for (const auto& [name, p] : g_publication) {
    std::printf("%-16s this build / the baseline, %zu pairs, %.0f MB of result tables: processor "
                "time %6.3f (goal <= 1.05), wall %6.3f, peak memory %6.3f (medians of the "
                "pairs)\n",
                name.c_str(), p.cpu.size(), p.result_bytes / 1048576.0, median(p.cpu),
                median(p.wall), median(p.peak));
  }
  for (const auto& [name, p] : g_paired) {
    std::printf("%-16s giving back / keeping, %zu pairs: processor time %6.3f, wall %6.3f "
                "(medians of the pairs; goal <= 1.03)\n",
                name.c_str(), p.cpu.size(), median(p.cpu), median(p.wall));
  }
  std::printf("load average (1 min) of the machine during the runs: %.1f to %.1f on %ld cores\n",
              g_load_min, g_load_max, sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == kMeasureFlag) return measure_main(argv);
  g_self = fs::read_symlink("/proc/self/exe").string();
  sqlite3_initialize();
  const char* sizes = std::getenv("BELU_WHOLE_RUN_SIZES");
  const bool small = sizes != nullptr && std::string(sizes) == "small";
  // The goal's hotel: 365 nights, 10 room types, 5 segments, 7 lengths, 6 windows, 10 prices.
  // The group of 8 is of smaller hotels (each on its own data path), so that eight fit in
  // memory beside the other work of the machine.
  const Hotel_Size base =
      small ? Hotel_Size{90, 5, 5, 7, 6, 10, 1, 1} : Hotel_Size{365, 10, 5, 7, 6, 10, 1, 1};
  Hotel_Size nights2 = base, rooms2 = base;
  nights2.nights *= 2;
  rooms2.room_types *= 2;
  const Hotel_Size group =
      small ? Hotel_Size{30, 5, 5, 7, 6, 10, 8, 8} : Hotel_Size{90, 5, 5, 7, 6, 10, 8, 8};
  auto timed = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  };
  timed(benchmark::RegisterBenchmark("Floor", BM_Floor, "Floor", base));
  timed(benchmark::RegisterBenchmark("Run", BM_Run, "Run", base, Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("RunDq", BM_Run, "RunDq", base, Run_Options{1, true}));
  timed(benchmark::RegisterBenchmark("RunNights2", BM_Run, "RunNights2", nights2,
                                     Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("RunRooms2", BM_Run, "RunRooms2", rooms2,
                                     Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("Group8Workers1", BM_Run, "Group8Workers1", group,
                                     Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("Group8Workers8", BM_Run, "Group8Workers8", group,
                                     Run_Options{8, false}));
  timed(benchmark::RegisterBenchmark("RunWorkers8", BM_Run, "RunWorkers8", base,
                                     Run_Options{8, false}));
  // Workflow 3 writes a price decision for every pair, partition of the booking horizon and
  // number of rooms on hand, per night: its hotels are far smaller for the same time.
  Hotel_Size wf3 =
      small ? Hotel_Size{5, 3, 5, 7, 6, 10, 1, 1} : Hotel_Size{10, 5, 5, 7, 6, 10, 1, 1};
  wf3.workflow = 3;
  Hotel_Size wf3_nights2 = wf3, wf3_rooms2 = wf3, wf3_group = wf3;
  wf3_nights2.nights *= 2;
  wf3_rooms2.room_types *= 2;
  wf3_group.nights = small ? 3 : 5;
  wf3_group.hotels = wf3_group.paths = 8;
  timed(benchmark::RegisterBenchmark("Wf3Floor", BM_Floor, "Wf3Floor", wf3));
  timed(benchmark::RegisterBenchmark("Wf3Run", BM_Run, "Wf3Run", wf3, Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("Wf3RunWorkers8", BM_Run, "Wf3RunWorkers8", wf3,
                                     Run_Options{8, false}));
  timed(benchmark::RegisterBenchmark("Wf3RunNights2", BM_Run, "Wf3RunNights2", wf3_nights2,
                                     Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("Wf3RunRooms2", BM_Run, "Wf3RunRooms2", wf3_rooms2,
                                     Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("Wf3Group8Workers1", BM_Run, "Wf3Group8Workers1", wf3_group,
                                     Run_Options{1, false}));
  timed(benchmark::RegisterBenchmark("Wf3Group8Workers8", BM_Run, "Wf3Group8Workers8", wf3_group,
                                     Run_Options{8, false}));
  // Workflow 2 with its 10 scenarios on 1 and 8 workers, only when asked for (its solves take
  // minutes): BELU_WHOLE_RUN_RLP=example on the bundled example hotel's size, =goal on the
  // goal's hotel as well.
  if (const char* rlp = std::getenv("BELU_WHOLE_RUN_RLP")) {
    const Hotel_Size example{365, 3, 4, 3, 4, 4, 1, 1};
    std::vector<std::pair<std::string, Hotel_Size>> hotels = {{"Example", example}};
    if (std::string(rlp) == "goal") hotels.push_back({"Goal", base});
    for (const auto& [hotel, size] : hotels) {
      for (int workers : {1, 8}) {
        const std::string name = "Rlp10" + hotel + "Workers" + std::to_string(workers);
        timed(benchmark::RegisterBenchmark(name.c_str(), BM_Run, name, size,
                                           Run_Options{workers, false, 2}));
      }
    }
  }

  // BELU_WHOLE_RUN_BASELINE=ZR: this build's nightly runs against another zr's, paired, on the
  // 120-night hotel (about 250,000 result rows) and on a workflow-3 hotel whose price decisions
  // run to hundreds of MB (select those alone with --benchmark_filter=Publish; the pairs'
  // number by BELU_WHOLE_RUN_PAIRS, 5 by default).
  if (const char* baseline = std::getenv("BELU_WHOLE_RUN_BASELINE")) {
    const char* count = std::getenv("BELU_WHOLE_RUN_PAIRS");
    const int n = std::max(1, count != nullptr ? std::atoi(count) : 5);
    Hotel_Size wf3_large{12, 3, 5, 7, 6, 10, 1, 1};
    wf3_large.workflow = 3;
    const std::pair<const char*, Hotel_Size> runs[] = {
        {"Publish120Nights", Hotel_Size{120, 10, 5, 7, 6, 10, 1, 1}},
        {"PublishWf3", wf3_large}};
    for (const auto& [name, size] : runs) {
      benchmark::RegisterBenchmark(name, BM_Publish, name, size, std::string(baseline))
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(n)
          ->Repetitions(1);
    }
  }

  if (const char* pairs = std::getenv("BELU_WHOLE_RUN_GIVE_BACK")) {
#ifdef BELU_FAULT_INJECTION
    const int n = std::max(1, std::atoi(pairs));
    const std::pair<const char*, std::pair<Hotel_Size, int>> runs[] = {
        {"GiveBackWf2", {Hotel_Size{30, 3, 4, 3, 4, 4, 8, 4}, 2}},
        {"GiveBackWf1", {Hotel_Size{60, 3, 4, 3, 4, 4, 16, 4}, 1}}};
    for (const auto& [name, run] : runs) {
      benchmark::RegisterBenchmark(name, BM_GiveBack, name, run.first, run.second)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(n)
          ->Repetitions(1);
    }
#else
    (void)pairs;
    std::fprintf(stderr, "whole_run_bench: BELU_WHOLE_RUN_GIVE_BACK needs a build with "
                         "-DBELU_FAULT_INJECTION=ON\n");
#endif
  }

  // Three runs of each unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=3";
  bool given = false;
  for (char* a : args) given = given || std::string(a).starts_with("--benchmark_repetitions");
  if (!given) args.insert(args.begin() + 1, repetitions);
  belu_bench::Ratio_Reporter reporter;
  reporter.on_finish(print_goals);
  return belu_bench::run_benchmarks(static_cast<int>(args.size()), args.data(), reporter);
}
