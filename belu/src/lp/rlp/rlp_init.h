// The set-up of the randomized LP: the index structures its model, simulations and occupancy
// forecast read, hung off the manager.
// - The upgrade graph (decomposition/upgrade_edges.h), which workflow 1 builds alone before its
//   iterations; the whole set-up builds it first.
// - The RLP products by resource, start night and service length, and by resource and night
//   occupied: (count, items) views into one pool per family, members in ascending index.
// - The RLP products each booking on hand can be rebooked into, with the cancel-rebook terms.
// - Each product's first LP grid value and its reference price point (the first with the
//   smallest mean demand of at least 1e-6, or -1).
// - The product images that aggregated sampling draws from, by the sampling level.
#ifndef BELU_LP_RLP_RLP_INIT_H
#define BELU_LP_RLP_RLP_INIT_H

#include <cstdint>

#include "decomposition/opt_records.h"

struct Belu_Opt_Manager;

// Image tables by sampling level: level 1 is [num_prod][num_cs][num_od][bw] and level 2
// [num_od][bw], bw = belu_opt_rlp_image_windows.
typedef RLP_Product_Image**** Rlp_Images_By_Product;
typedef RLP_Product_Image** Rlp_Images_By_Night;

extern "C" {

// The whole set-up, in order: product sets, upgrade graph, rebook targets, grid numbering,
// reference price points, images. Failures are assertions.
void belu_opt_rlp_init(Belu_Opt_Manager* manager);
void belu_opt_rlp_init_product_sets_rsl(Belu_Opt_Manager* manager);
void belu_opt_rlp_init_product_sets_rs(Belu_Opt_Manager* manager);
void belu_opt_rlp_init_cancel_rebook_products(Belu_Opt_Manager* manager);
void belu_opt_rlp_init_product_images(Belu_Opt_Manager* manager);

// Booking-window columns of the image tables: the manager's num_bw with dynamic prices, else 2.
int32_t belu_opt_rlp_image_windows(const Belu_Opt_Manager* manager);
// The image column of a price point's booking-window slice: |hb_id| (a point without demand by
// booking window, -1, gives 1), cut to the last column. The set-up and the draws both use it.
int32_t belu_opt_rlp_image_column(int32_t hb_id, int32_t windows);

}

#endif
