// The upgrade graph of an instance: one edge per allowed upgrade, hung off the manager. Workflow
// 1 builds it before its iterations; the randomized LP builds its model on it.
#include "decomposition/upgrade_edges.h"

#include "base/exception.h"
#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"

namespace {

int32_t edge_count(const Belu_Instance* instance, int32_t num_rc) {
  int32_t n = 0;
  for (int32_t r = 0; r < num_rc; ++r) n += instance->resource_list[r]->upgrade_to.size;
  return n;
}

}  // namespace

extern "C" {

void belu_opt_rlp_init_upgrade_edges(Belu_Opt_Manager* m) {
  // A second build (a manager run twice) starts from nothing.
  belu_opt_rlp_free_upgrade_edges(m);
  const Belu_Instance* instance = m->instance;
  const int32_t num_upgrade_edges = edge_count(instance, m->num_rc);
  if (num_upgrade_edges > 0) {
    m->upgrade_edge_list = static_cast<Upgrade_Edge*>(
        base_malloc(static_cast<uint64_t>(num_upgrade_edges) * sizeof(Upgrade_Edge), __FILE__,
                    __LINE__, "num_upgrade_edges * sizeof(struct Upgrade_Edge)"));
  }
  m->upgrade_edge_index = OPT_TABLE_2D(int32_t, m->num_rc, m->num_rc);
  for (int32_t from = 0; from < m->num_rc; ++from) {
    for (int32_t to = 0; to < m->num_rc; ++to) m->upgrade_edge_index[from][to] = -1;
  }

  // Resources in dense index order: the order is free as long as the set-up and every reader
  // agree, and the index order is the same on every run.
  m->upgrade_edge_list_size = 0;
  for (int32_t r = 0; r < m->num_rc; ++r) {
    const Belu_Resource* resource = instance->resource_list[r];
    for (int32_t i = 0; i < resource->upgrade_to.size; ++i) {
      const auto* target = opt_ref_list_at<Belu_Resource>(resource->upgrade_to, i);
      const int32_t e = m->upgrade_edge_list_size++;
      m->upgrade_edge_list[e] = {r, target->index};
      m->upgrade_edge_index[r][target->index] = e;
    }
  }
  base_assert(m->upgrade_edge_list_size == num_upgrade_edges ? 1 : 0,
              "this->upgrade_edge_list_size == num_upgrade_edges", __FILE__, __LINE__, nullptr);
}

void belu_opt_rlp_free_upgrade_edges(Belu_Opt_Manager* m) {
  if (m->upgrade_edge_list != nullptr) {
    BASE_FREE(m->upgrade_edge_list,
              static_cast<uint64_t>(m->upgrade_edge_list_size) * sizeof(Upgrade_Edge));
  }
  m->upgrade_edge_list = nullptr;
  m->upgrade_edge_list_size = 0;
  OPT_TABLE_2D_FREE(int32_t, m->upgrade_edge_index, m->num_rc, m->num_rc);
  m->upgrade_edge_index = nullptr;
}

}  // extern "C"
