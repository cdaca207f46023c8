// The tables keyed by forecast instance and service start: the stays on the books
// (sold_information) and the remaining-demand overrides. Their row callbacks (declared with
// the catalogue, input_tables.h) find the optimisation instance through instance_map; a read
// whose context is a Multi_Instance gives rows to that group's instances only.
#ifndef BELU_MODEL_SOLD_INFORMATION_H
#define BELU_MODEL_SOLD_INFORMATION_H

#endif
