// Helpers shared by the deterministic LP's own files: allocation with the LP's labels, the
// manager's tables reached from an LP, and the walk over a row's entries.
#ifndef BELU_LP_RLP_DLP_INTERNAL_H
#define BELU_LP_RLP_DLP_INTERNAL_H

#include <cstdint>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_records.h"
#include "decomposition/opt_tables.h"
#include "lp/rlp/rlp_lp.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"

namespace belu_rlp {

constexpr double kBigM = 100000000.0;
constexpr const char* kDebugRlp = "opt_debug_rlp";

template <typename T>
T* lp_alloc(int64_t n, const char* label) {
  if (n <= 0) return nullptr;
  return static_cast<T*>(
      base_malloc(static_cast<uint64_t>(n) * sizeof(T), __FILE__, __LINE__, label));
}

template <typename T>
void lp_release(T*& a, int64_t n) {
  if (a != nullptr && n > 0) base_free(a, static_cast<uint64_t>(n) * sizeof(T), __FILE__, __LINE__);
  a = nullptr;
}

inline Belu_Instance* instance_of(const LP* lp) { return lp->manager->instance; }

inline int32_t block_size(const LP_Block& b) { return b.end - b.begin + 1; }

// Upgrade-from and upgrade-to lists of resource r.
inline const Array_List_Struct& ups_from(const LP* lp, int32_t r) {
  return getResource(lp, r)->upgrade_from;
}
inline const Array_List_Struct& ups_to(const LP* lp, int32_t r) {
  return getResource(lp, r)->upgrade_to;
}
inline int32_t edge_of(const LP* lp, int32_t from, int32_t to) {
  return lp->manager->upgrade_edge_index[from][to];
}
inline int32_t from_res(const LP* lp, int32_t r, int32_t i) {
  return opt_ref_list_at<Belu_Resource>(ups_from(lp, r), i)->index;
}
inline int32_t to_res(const LP* lp, int32_t r, int32_t i) {
  return opt_ref_list_at<Belu_Resource>(ups_to(lp, r), i)->index;
}

// Reads one vector (kind) of count entries at the given columns or rows; 0 when read.
int32_t read_vector(LP* lp, int32_t kind, int32_t count, double* values, const int32_t* indexes);
// Reads one vector over a block of consecutive rows or columns; 0 when read.
int32_t read_block(LP* lp, int32_t kind, const LP_Block& block, double* values);

// Writes the stays covering night sp into the LP's scratch list; returns their number.
int32_t fill_stays_covering(LP* lp, int32_t sp);

}  // namespace belu_rlp

#endif
