// What the benchmarks that run zr as a user does share: a child process run to its end, with
// its wall time and its peak resident memory.
#ifndef BELU_BENCH_CHILD_RUN_H
#define BELU_BENCH_CHILD_RUN_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace belu_bench {

[[noreturn]] inline void die(const char* bench, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
  std::exit(1);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the work folder holds what was made from stamp (its file "stamp" says so, written
// last by whoever makes it); if not, the folder is emptied to be made anew.
inline bool made_from(const std::filesystem::path& dir, const std::string& stamp) {
  const std::filesystem::path stamp_file = dir / "stamp";
  if (std::filesystem::exists(stamp_file) && read_file(stamp_file) == stamp) return true;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return false;
}

struct Child_Result {
  int status = -1;
  double seconds = 0;
  long max_rss_kib = 0;
};

// Runs argv to its end in the folder dir (this one when empty) with its output to log, under a
// limit of address space when limit_kib > 0. The child is forked from this process, so its
// peak RSS counts what it shares of this one before it executes the program: keep this
// process small (never read a library into it), and the same for every run.
inline Child_Result run_child(const std::vector<std::string>& argv,
                              const std::filesystem::path& log, long limit_kib,
                              const std::filesystem::path& dir = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) die(argv[0].c_str(), "cannot fork");
  if (pid == 0) {
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(out), 2) < 0) _exit(127);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    if (limit_kib > 0) {
      const rlimit limit{static_cast<rlim_t>(limit_kib) * 1024,
                         static_cast<rlim_t>(limit_kib) * 1024};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) die(argv[0].c_str(), "lost the child");
  Child_Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.max_rss_kib = usage.ru_maxrss;
  return r;
}

}  // namespace belu_bench

#endif
