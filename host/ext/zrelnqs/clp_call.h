// Memory set aside for each call into CLP, so that CLP never sees an allocation fail.
//
// CLP is not safe against a failed allocation: a std::bad_alloc thrown from deep inside it (a
// matrix copy halfway through a solve) leaves pointers to arrays freed or never made, and its
// own clean-up or the model's destructor then frees them twice, which ends the process. A
// catch after the fact comes too late. So before each call a reserve of address space, sized
// from the programme and the kind of call to cover what CLP takes for it at the most, is set
// aside for the calling thread, and the process's new_handler gives it back when an allocation
// inside the call finds no memory: that allocation and the rest of the call are served from
// it, and the call finishes with its model whole. A call that finishes is a result like any
// other, whether or not it drew on the reserve: the reserve is the room CLP's own work needs
// under a limit, not a margin kept beside it. When the reserve cannot be set aside, memory is
// short before CLP starts: the call is not entered, the extension reports the shortage
// (ZRLNQS_SOLVE_NO_MEMORY, ZRLNQS_E_NOMEM) and the caller fails its owner as memory.
//
// The reserves of the calls in progress on several threads are one pool: address space given
// back is the process's, and a call that has not run short yet may take what another gave
// back, so a call that runs short again takes the reserve of another call (whose own needs the
// space it took then serve). Each reserve covers its own call, so together they cover all.
//
// The reserve is an inaccessible mapping that is never touched: it holds no memory, only the
// address space that a failed allocation lacks under a limit of address space, and costs two
// system calls a call, nothing beside a solve; up to half of it is counted from the blocks the
// C library's heap holds free, which the call reuses before it takes new address space.
// Allocations outside a call see the handler throw std::bad_alloc, as if there were none.
#ifndef ZR_EXT_ZRELNQS_CLP_CALL_H
#define ZR_EXT_ZRELNQS_CLP_CALL_H

#include <atomic>
#include <coin/ClpEventHandler.hpp>
#include <cstdint>

namespace zr::zrelnqs {

// What a call into CLP does; each takes memory of its own measure.
enum class Clp_Work {
  load,   // builds the model from the rows
  solve,  // presolve, factorisation and simplex on the loaded model
  iis,    // a working copy of the model and its solves
};

// The most a call of this kind takes at once on a programme of this size, as measured on the
// engine's programmes (the test build prints what each call held against it).
uint64_t clp_reserve_bytes(Clp_Work work, int64_t rows, int64_t columns, int64_t nonzeros);

class Clp_Call {
 public:
  Clp_Call(Clp_Work work, uint64_t reserve_bytes);
  ~Clp_Call();
  Clp_Call(const Clp_Call&) = delete;
  Clp_Call& operator=(const Clp_Call&) = delete;

  // false: the reserve could not be set aside; memory is short before CLP starts, and the
  // caller does not enter it.
  bool ready() const { return ready_; }

  // The reserve was given back (by this call's thread, or taken by another call that ran short
  // again): memory is short, and CLP is told to stop at its next check. The call fails as
  // memory, whether CLP stopped or finished first.
  bool short_of_memory() const { return short_.load(std::memory_order_acquire); }

  // The new_handler's work, inside a call: gives back the calling thread's reserve, or when
  // that is gone another call's; false when no call holds one.
  static bool give_back();

  // Whether the calling thread's call was told to stop.
  static bool stopping();
  // CLP is past presolve in the calling thread's solve: its reserve shrinks to what the rest of
  // the solve may take once it runs short (once a solve; nothing for other calls).
  static void presolved();
  // The bytes the calling thread's call holds in its reserve now (set aside and counted from the
  // heap's free blocks): 0 outside a call, or once its reserve was given back.
  static uint64_t reserve_held();

 private:
  void* reserve_ = nullptr;
  uint64_t bytes_ = 0;    // of the mapping
  uint64_t counted_ = 0;  // of the reserve, counted from the heap's free blocks
  uint64_t full_ = 0;     // the call's measure, before a solve's share of it
  bool ready_ = false;
  bool solve_ = false;
  bool narrowed_ = false;
  std::atomic<bool> short_{false};
  // The calls in progress, while they are.
  Clp_Call* previous_ = nullptr;
  Clp_Call* next_ = nullptr;
};

// Handed to every model (and copied with it, into a presolved model or an infeasible set's working
// copy): stops CLP at its next check once the calling thread's call ran short. CLP looks at it
// after presolve (a presolved model is then dropped before it is solved), after each
// factorisation and iteration of the simplex loops (the solve returns with status 5), and after
// postsolve (where a stopped solve skips the clean-up that would solve the whole model again).
class Clp_Stop_Events : public ClpEventHandler {
 public:
  Clp_Stop_Events() = default;
  Clp_Stop_Events(const Clp_Stop_Events&) = default;
  Clp_Stop_Events& operator=(const Clp_Stop_Events&) = default;
  ~Clp_Stop_Events() override = default;
  ClpEventHandler* clone() const override;
  int event(Event which) override;
};

}  // namespace zr::zrelnqs

#endif
