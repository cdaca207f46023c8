// Spline transformation of the rate forecast's class variables: each level is recoded as its
// estimated effect in a regression of the rate on those variables alone, within sub-groups or
// over the whole BY group.
#ifndef BELU_TESTEXT_RATEFCST_SPLINE_H
#define BELU_TESTEXT_RATEFCST_SPLINE_H

#include "testext/ratefcst/rf_data.h"
#include "testext/ratefcst/zrmox_fit.h"

extern "C" {

// 0 when every sub-group was transformed, 1 when skipped.
int belu_rf_spline_by_group(belu_rf_zrdata* data, Belu_Rf_Model* model);
// The same over all rows of the BY group as one group.
int belu_rf_spline_all(belu_rf_zrdata* data, Belu_Rf_Model* model);
// rows input rows, score_rows score rows, class_attrs class attributes (selection candidates),
// weight and estimates on; none when the counts are refused.
belu_zrmox_data* belu_spline_data_create(int rows, int score_rows, int class_attrs);
// A modeling data whose rows carry the transformed values as numeric attributes, one per class
// attribute of spline_data; none when the estimates do not cover the levels.
belu_zrmox_data* belu_spline_transform(belu_zrmox_data* spline_data, int rows, int score_rows);
int belu_spline_compare_int(const void* a, const void* b);
}

#endif
