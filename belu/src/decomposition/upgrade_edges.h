// The upgrade graph: one edge per allowed upgrade (from-resource index, to-resource index),
// numbered resource by resource in dense index order and, within a resource, in the order of its
// upgrade paths, with a num_rc x num_rc matrix giving the number of each edge (-1 for none).
#ifndef BELU_DECOMPOSITION_UPGRADE_EDGES_H
#define BELU_DECOMPOSITION_UPGRADE_EDGES_H

struct Belu_Opt_Manager;

extern "C" {

// Builds the graph (belu_opt_rlp_init_upgrade_edges, declared with the steps in opt_steps.h).
void belu_opt_rlp_init_upgrade_edges(Belu_Opt_Manager* manager);

// Releases the edge list and the matrix, if any; the manager's deletion calls it whatever the
// workflow.
void belu_opt_rlp_free_upgrade_edges(Belu_Opt_Manager* manager);
}

#endif
