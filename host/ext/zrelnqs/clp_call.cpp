// The reserve of a call into CLP and the new_handler that gives it back.
#include "clp_call.h"

#include <sys/mman.h>
#include <zr/host.h>

#include <algorithm>
#include <new>

namespace zr::zrelnqs {

namespace {

thread_local Clp_Call* t_call = nullptr;
// The handler that was there before ours, asked outside a call.
std::new_handler g_previous = nullptr;

void on_shortage() {
  if (Clp_Call::give_back()) return;
  if (g_previous != nullptr) {
    g_previous();
    return;
  }
  throw std::bad_alloc();
}

void install_handler() {
  static const bool installed = [] {
    const std::new_handler previous = std::set_new_handler(on_shortage);
    if (previous != on_shortage) g_previous = previous;
    return true;
  }();
  (void)installed;
}

}  // namespace

uint64_t clp_reserve_bytes(int64_t rows, int64_t columns, int64_t nonzeros) {
  // CLP's peak (its message tables, the model's arrays, the presolved copy, scaled and row
  // copies of the matrix, the factorisation), measured on the engine's programmes from 35 to
  // 25,000 rows, with presolve and without, stays within 80% of 1.5 MB + 700 bytes a row or
  // column + 100 bytes a nonzero, which is set aside. What is given back serves the rest of the
  // call, freed blocks included, so the most the call holds at once is enough. Not more: the
  // reserve is address space that every worker's solve holds beside its own, and a run under a
  // limit of address space must still fit the solves it fitted without one.
  constexpr uint64_t kFloor = 3 << 19;
  const auto count = [](int64_t n) { return static_cast<uint64_t>(std::max<int64_t>(n, 0)); };
  return kFloor + 700 * (count(rows) + count(columns)) + 100 * count(nonzeros);
}

Clp_Call::Clp_Call(const char* what, uint64_t reserve_bytes) : bytes_(reserve_bytes) {
  install_handler();
  void* block =
      mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return;
  reserve_ = block;
  ready_ = true;
  t_call = this;
  zr::host::solver_call_begins(what, bytes_);
}

Clp_Call::~Clp_Call() {
  if (!ready_) return;
  zr::host::solver_call_ends();
  t_call = nullptr;
  if (reserve_ != nullptr) munmap(reserve_, bytes_);
}

bool Clp_Call::give_back() {
  Clp_Call* call = t_call;
  if (call == nullptr || call->reserve_ == nullptr) return false;
  munmap(call->reserve_, call->bytes_);
  call->reserve_ = nullptr;
  call->short_ = true;
  zr::host::solver_reserve_given_back();
  return true;
}

}  // namespace zr::zrelnqs
