// The forecast extraction's records: one Belu_OPExtract_Helper per forecast instance holds what
// is read from its output tables and what is derived from them.
#include "model/opextract_records.h"

#include "base/memory.h"
#include "model/opextract_internal.h"

using namespace opextract;

namespace {

// Builds an empty extraction helper and takes it apart again. Creation allocates the record,
// resets it and makes its maps and list; destruction releases the family and column records first,
// then the helper's own maps and list, and the helper itself last. Null pointers are accepted
// throughout, so a helper whose loading stopped early can be destroyed too.
void destroy_family(ByVar_Helper* family) {
  if (family == nullptr) return;
  free_text(family->byvar_name);
  free_text(family->byvar_str);
  list_free(&family->var_array);
  map_free(&family->attr_var_map);
  map_free(&family->sys_var_map);
  list_free(&family->var_array_add_int);
  list_free(&family->var_array_add_double);
  map_free(&family->data_map);
  base_free(family, sizeof(ByVar_Helper), __FILE__, __LINE__);
}

// Column names and rows are reached only through lists, whose release frees the pointer arrays and
// not what they point to.
void destroy_meta(CSProd_MetaInfo_Helper* meta) {
  if (meta == nullptr) return;
  free_text(meta->meta_info);
  list_free(&meta->metainfo_array);
  map_free(&meta->column_map);
  // The table is made apart from the column record and may still be null.
  if (meta->table != nullptr) {
    list_free(&meta->table->rows);
    base_free(meta->table, sizeof(IntTable), __FILE__, __LINE__);
  }
  base_free(meta, sizeof(CSProd_MetaInfo_Helper), __FILE__, __LINE__);
}

}  // namespace

extern "C" {

// Overwrites the whole record without releasing anything, so it is for a helper that holds nothing
// yet. The reset also nulls the family and column pointers, which destruction relies on.
void belu_opextract_init(Belu_OPExtract_Helper* h) {
  if (h == nullptr) return;
  *h = Belu_OPExtract_Helper{};
  h->bkcrv_mode = 1;
  h->remdmd_multiplier_cap = 0.9;
  h->remdmd_zero_base_scale = 90.0;
  // An empty range, with the minimum above the maximum: widening it by period 120 makes both ends
  // 120.
  h->min_service_period = 1000000;
  h->max_service_period = -1;
  text_map_init(&h->los_attr_map, 100);
  text_map_init(&h->bkcrv_attr_map, 100);
  text_map_init(&h->noshow_attr_map, 100);
  text_map_init(&h->elasticity_attr_map, 100);
  int_map_init(&h->service_length_cfg_map, 10);
  int_map_init(&h->instance_param_map, 10);
  text_map_init(&h->model_param_map, 400);
  int_map_init(&h->bkwnd_cfg_map, 10);
  int_map_init(&h->season_cfg_map, 10);
  int_map_init(&h->dow_cfg_map, 10);
  text_map_init(&h->ref_price_map, 200);
  ref_list_init(&h->occ_dmd_list, 2000);
  text_map_init(&h->arrival_los_dmd_map, 5000);
  text_map_init(&h->remdmd_helper_map, 200);
}

Belu_OPExtract_Helper* belu_opextract_helper_create(int32_t fcst_instance_id) {
  auto* h = new_record<Belu_OPExtract_Helper>("sizeof(Belu_OPExtract_Helper)");
  belu_opextract_init(h);
  // Set after the init, which would put the id back to 0.
  h->fcst_instance_id = fcst_instance_id;
  return h;
}

void belu_opextract_destroy(Belu_OPExtract_Helper* h) {
  if (h == nullptr) return;
  destroy_family(h->los_byvar);
  destroy_family(h->bkcrv_byvar);
  destroy_family(h->noshow_byvar);
  destroy_family(h->elasticity_byvar);
  destroy_meta(h->CS_PROD_META);
  // The same 13 maps that belu_opextract_init makes; a map added there belongs here too.
  for (Hash_Map* map : {&h->los_attr_map, &h->bkcrv_attr_map, &h->noshow_attr_map,
                        &h->elasticity_attr_map, &h->service_length_cfg_map, &h->instance_param_map,
                        &h->model_param_map, &h->bkwnd_cfg_map, &h->season_cfg_map, &h->dow_cfg_map,
                        &h->ref_price_map, &h->arrival_los_dmd_map, &h->remdmd_helper_map}) {
    map_free(map);
  }
  list_free(&h->occ_dmd_list);
  // Comes last, since the maps and the list are embedded in this record.
  base_free(h, sizeof(Belu_OPExtract_Helper), __FILE__, __LINE__);
}
}
