// Memory set aside for each call into CLP, so that CLP never sees an allocation fail.
//
// CLP is not safe against a failed allocation: a std::bad_alloc thrown from deep inside it (a
// matrix copy halfway through a solve) leaves pointers to arrays freed or never made, and its
// own clean-up or the model's destructor then frees them twice, which ends the process. A
// catch after the fact comes too late. So before each call a reserve of address space, sized
// from the programme and well above what CLP takes for it, is set aside for the calling
// thread, and the process's new_handler gives it back when an allocation inside the call finds
// no memory: that allocation and the rest of the call succeed, and the call is marked short of
// memory. After CLP has returned normally, the extension reports the shortage
// (ZRLNQS_SOLVE_NO_MEMORY, ZRLNQS_E_NOMEM) and the caller fails its owner as memory; the model
// stays whole and is freed as any other.
//
// The reserve is an inaccessible mapping that is never touched: it holds no memory, only the
// address space that a failed allocation lacks under a limit of address space, and costs two
// system calls a call, nothing beside a solve. Allocations outside a call see the handler
// throw std::bad_alloc, as if there were none.
#ifndef ZR_EXT_ZRELNQS_CLP_CALL_H
#define ZR_EXT_ZRELNQS_CLP_CALL_H

#include <cstdint>

namespace zr::zrelnqs {

// The reserve for a call on a programme of this size: a floor for CLP's fixed needs and a
// multiple of what its arrays, matrix copies and factorisation take at the most, measured on the
// engine's programmes (the test build prints the largest share a call used, which stays under
// a quarter).
uint64_t clp_reserve_bytes(int64_t rows, int64_t columns, int64_t nonzeros);

class Clp_Call {
 public:
  // what: the call's name for the test build's count ("load", "solve", "iis").
  Clp_Call(const char* what, uint64_t reserve_bytes);
  ~Clp_Call();
  Clp_Call(const Clp_Call&) = delete;
  Clp_Call& operator=(const Clp_Call&) = delete;

  // false: not even the reserve could be set aside; memory is short before CLP starts, and the
  // caller does not enter it.
  bool ready() const { return ready_; }
  // The reserve was drawn on during the call.
  bool short_of_memory() const { return short_; }

  // The new_handler's work: gives the calling thread's reserve back once; false when there
  // is none (outside a call, or already given back).
  static bool give_back();

 private:
  void* reserve_ = nullptr;
  uint64_t bytes_ = 0;
  bool ready_ = false;
  bool short_ = false;
};

}  // namespace zr::zrelnqs

#endif
