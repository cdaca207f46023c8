// The reserve of a call into CLP and the new_handler that gives it back.
#include "clp_call.h"

#include <malloc.h>
#include <sys/mman.h>
#include <zr/host.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace zr::zrelnqs {

namespace {

thread_local Clp_Call* t_call = nullptr;
// The handler that was there before ours, asked outside a call.
std::new_handler g_previous = nullptr;
// The calls in progress and the free heap bytes their reserves count, so that two calls never
// count the same bytes. The handler takes the lock too: nothing under it allocates.
std::mutex g_calls_lock;
Clp_Call* g_calls = nullptr;
uint64_t g_counted = 0;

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

const char* name_of(Clp_Work work) {
  switch (work) {
    case Clp_Work::load:
      return "load";
    case Clp_Work::solve:
      return "solve";
    default:
      return "iis";
  }
}

// Bytes in the C library's free blocks that a large request can be carved from (its small
// blocks' bins left out).
uint64_t heap_free_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.fordblks > info.fsmblks ? info.fordblks - info.fsmblks : 0;
}

constexpr uint64_t kPage = 4096;

uint64_t round_up_to_page(uint64_t bytes) {
  return (bytes + kPage - 1) / kPage * kPage;
}

// What a solve takes whatever the size of its LP (CLP's message tables, its factorisation's
// fixed arrays): the floor of its measure.
constexpr uint64_t kSolveFloor = 1 << 21;

// A solve that runs short stops at CLP's next check, so its reserve serves what CLP takes
// between the failed allocation and that check, not the rest of the solve: the floor of its
// measure, taken whole at the solve's start, and a share of the rest. Measured on the 45-night
// hotel's simulation LP (a measure of 135 MB), failing one allocation at a sample of points
// across the solve: presolve has no check inside it, and a failure at its start ran it whole on
// the reserve, up to 45% of the measure; past presolve a failure took at most 21% (at the
// simplex's setup, before its first factorisation), 15% in postsolve, and about 1% during the
// iterations. Each share leaves a tenth of the reserve or more beyond what was measured. (On a
// small hotel's LP without presolve, a measure of 2.16 MB, a failure before the first
// factorisation ran the setup whole: 1.08 MB, within the floor.)
constexpr double kSolveShareAtStart = 0.50;
constexpr double kSolveShareAfterPresolve = 0.25;

uint64_t solve_share(uint64_t measure, double share) {
  if (measure <= kSolveFloor) return measure;
  return kSolveFloor + static_cast<uint64_t>(share * static_cast<double>(measure - kSolveFloor));
}

}  // namespace

uint64_t clp_reserve_bytes(Clp_Work work, int64_t rows, int64_t columns, int64_t nonzeros) {
  const auto count = [](int64_t n) { return static_cast<uint64_t>(std::max<int64_t>(n, 0)); };
  const uint64_t lines = count(rows) + count(columns);
  if (work == Clp_Work::load) {
    // The row-wise matrix handed in and the model's column-wise copy, bounds, costs and
    // solution arrays: measured on the engine's programmes of 7 to 90 nights (660 to 149,535
    // rows and columns), the most a load held stays under 70% of this (17.5 MB of 25.2 MB on
    // the 45-night hotel's LPs).
    constexpr uint64_t kFloor = 1 << 18;
    return kFloor + 72 * lines + 50 * count(nonzeros);
  }
  // CLP's peak in a solve (its message tables, the presolved copy, scaled and row copies of the
  // matrix, the factorisation), measured on the engine's programmes of 7 to 180 nights, with
  // presolve (workflow 2) and without (workflow 1), reaches 71% of this at the most: 95.3 MB of
  // 135 MB on workflow 2's simulation LP of a 45-night hotel of 10 room types (66,960 rows,
  // 82,575 columns, 283,039 nonzeros), 737 MB of 1,045 MB on 180 nights and 20 room types,
  // 1.7 MB of 2.7 MB on a 7-night hotel, where CLP's own tables weigh most. A solve sets aside
  // a share of it (solve_share): what CLP takes once it ran short, up to its next check.
  const uint64_t solve = kSolveFloor + 700 * lines + 100 * count(nonzeros);
  // An infeasible set works on a copy of the model beside it, solved again and again.
  return work == Clp_Work::iis ? 2 * solve : solve;
}

Clp_Call::Clp_Call(Clp_Work work, uint64_t reserve_bytes) {
  install_handler();
  // The test build may fail the reserve, as memory short before CLP starts.
  if (!zr::host::solver_call_begins(name_of(work), reserve_bytes)) return;
  // What a call takes from the address space is its peak less what it reuses of the blocks the
  // C library's heap holds free (a request is carved from a free block before the heap grows):
  // the 45-night hotel's simulation LP held 95 MB at its peak and took 59 MB of new address
  // space, the rest from the 45 MB that the LP before it had freed. Those free bytes, as far as
  // no other call in progress counts them, make up to half of the reserve. A heap
  // that a failed chunk left large and nearly all free (its top held by a small block) would
  // otherwise keep the next hotel's calls from starting under a limit its own run fits in.
  full_ = reserve_bytes;
  if (work == Clp_Work::solve) reserve_bytes = solve_share(reserve_bytes, kSolveShareAtStart);
  std::lock_guard<std::mutex> hold(g_calls_lock);
  const uint64_t free_bytes = heap_free_bytes();
  counted_ = std::min(free_bytes > g_counted ? free_bytes - g_counted : 0, reserve_bytes / 2);
  bytes_ = reserve_bytes - counted_;
  void* block =
      mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return;
  solve_ = work == Clp_Work::solve;
  reserve_ = block;
  ready_ = true;
  g_counted += counted_;
  next_ = g_calls;
  if (next_ != nullptr) next_->previous_ = this;
  g_calls = this;
  t_call = this;
}

Clp_Call::~Clp_Call() {
  zr::host::solver_call_ends();
  if (!ready_) return;
  std::lock_guard<std::mutex> hold(g_calls_lock);
  t_call = nullptr;
  g_counted -= counted_;
  (previous_ != nullptr ? previous_->next_ : g_calls) = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  if (reserve_ != nullptr) munmap(reserve_, bytes_);
}

bool Clp_Call::give_back() {
  Clp_Call* own = t_call;
  if (own == nullptr) return false;
  uint64_t given = 0;
  {
    std::lock_guard<std::mutex> hold(g_calls_lock);
    Clp_Call* call = own->reserve_ != nullptr ? own : g_calls;
    while (call != nullptr && call->reserve_ == nullptr) call = call->next_;
    if (call == nullptr) return false;
    munmap(call->reserve_, call->bytes_);
    call->reserve_ = nullptr;
    // Both stop: this call is short, and the other has nothing left to meet a shortage with.
    own->short_.store(true, std::memory_order_release);
    call->short_.store(true, std::memory_order_release);
    given = call->bytes_ + call->counted_;
  }
  zr::host::solver_reserve_given_back(given);
  return true;
}

void Clp_Call::presolved() {
  Clp_Call* own = t_call;
  if (own == nullptr || !own->solve_ || own->narrowed_) return;
  own->narrowed_ = true;
  const uint64_t reserve_bytes = solve_share(own->full_, kSolveShareAfterPresolve);
  std::lock_guard<std::mutex> hold(g_calls_lock);
  if (own->reserve_ == nullptr) return;
  const uint64_t counted = std::min(own->counted_, reserve_bytes / 2);
  const uint64_t keep = std::max<uint64_t>(round_up_to_page(reserve_bytes - counted), kPage);
  if (keep >= own->bytes_) return;
  munmap(static_cast<char*>(own->reserve_) + keep, own->bytes_ - keep);
  own->bytes_ = keep;
  g_counted -= own->counted_ - counted;
  own->counted_ = counted;
}

uint64_t Clp_Call::reserve_held() {
  const Clp_Call* own = t_call;
  if (own == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_calls_lock);
  return own->reserve_ != nullptr ? own->bytes_ + own->counted_ : 0;
}

bool Clp_Call::stopping() {
  const Clp_Call* own = t_call;
  return own != nullptr && own->short_of_memory();
}

ClpEventHandler* Clp_Stop_Events::clone() const {
  return new Clp_Stop_Events(*this);
}

int Clp_Stop_Events::event(Event which) {
  if (!Clp_Call::stopping()) {
    // Past presolve (or at the first factorisation of a solve without it): the rest of the
    // solve is covered by a smaller reserve.
    if (which == presolveSize || which == endOfFactorization || which == endOfIteration) {
      Clp_Call::presolved();
    }
    return -1;
  }
  switch (which) {
    case endOfIteration:
    case endOfFactorization:
    case endOfValuesPass:
      return 0;  // the simplex loop ends with status 5
    case presolveSize:
      return 2;  // the presolved model is dropped unsolved
    case presolveAfterFirstSolve:
    case presolveAfterSolve:
      return -2;  // no clean-up solve of the whole model after postsolve
    default:
      // Other events read their answer otherwise (a pivot row, say): left alone.
      return -1;
  }
}

}  // namespace zr::zrelnqs
