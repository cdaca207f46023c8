// The tables keyed by forecast instance and service start: the stays on the books
// (sold_information) and the remaining-demand overrides. Their row callbacks (declared with
// the catalogue, input_tables.h) find the optimisation instance through instance_map and give
// rows only to instances of the current load; a read whose context is a Multi_Instance gives
// them to that group's instances only.
#ifndef BELU_MODEL_SOLD_INFORMATION_H
#define BELU_MODEL_SOLD_INFORMATION_H

struct Command;

extern "C" {

// Load tasks (argument: the Multi_Instance). Create the products, segments and pairs of the
// group's instances from their forecast instances, then read their stays on the books:
// workflows 1 and 2 with service lengths, workflow 3 one night per stay.
void belu_instances_opt_load_product_sold(void* multi_instance, Command* cmd);
void belu_instances_opt_load_product_sold_dp(void* multi_instance, Command* cmd);
}

#endif
