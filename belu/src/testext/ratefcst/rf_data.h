// The rate forecast's data sets and model, its working data (where each model variable sits in
// the modeling rows), the loading of one BY group, the model's simplification steps, the output
// records and the in-place selection of a rank.
#ifndef BELU_TESTEXT_RATEFCST_RF_DATA_H
#define BELU_TESTEXT_RATEFCST_RF_DATA_H

#include <cstdint>

#include "testext/ratefcst/zrmox_fit.h"

extern "C" {

struct Belu_Record {
  double* values;  // one per column of the data set
  Belu_Record* next;
  int by_group;  // consecutive records with the same number form one BY group
};

struct Belu_Ds_Meta {
  int num_columns;
  short* types;
  char** names;
  short* names_lens;  // without terminator
  int32_t* lengths;   // bytes of a value
};

struct Belu_Rf_Ds {
  Belu_Record* head;
  Belu_Record* current;  // input: first record of the next BY group; output: the tail
  Belu_Ds_Meta* ds_meta_ptr;
  int num_records;
};

struct Belu_Rf_Eff_Vars {
  int* cross_vars;
  int num_cross_vars;
  int* add_vars;
  int num_add_vars;
};

// Every variable is a 0-based column position in the records' values.
struct Belu_Rf_Model {
  int* by_vars;
  int num_by_vars;
  int* target_var;
  Belu_Rf_Eff_Vars* eff_vars;
  int* hier_vars;
  int num_hier_vars;
  int* spline_vars;
  int num_spline_vars;
  int* date_var;
  int* class_vars;
  int num_class_vars;
  int forecast_start_date;
  int history_end_date;
  double outlier_upper;
  double outlier_lower;
  short use_year;
  int min_points;
  double default_rate;
  short weight_type;
};

struct belu_rf_var_position {
  int target;
  int num_numeric;
  int num_class;
  int num_char;
  int num_cross;
  int* numeric;  // column of each numeric attribute
  int* class_;   // column of each class attribute; -1: the year
  int* char_;
  int* cross;
  // Allocated lengths of the four lists.
  int alloc_numeric;
  int alloc_class;
  int alloc_char;
  int alloc_cross;
};

struct belu_rf_zrdata {
  int size;  // input records; every per-row array has this many entries
  int num_add_vars;
  int* is_numeric;  // per additive variable
  int* is_spline;
  int* cross_keys;  // interaction-cell number of each input row
  int* hier_vars;   // -1 once dropped
  int num_hier_vars;
  belu_rf_var_position* var_position;
  belu_zrmox_data* zrmox_data;
};

// None when size < 1 or the model is none or inconsistent in its counts.
belu_rf_zrdata* belu_rf_initdata(int size, Belu_Rf_Model* model);
// Loads the BY group under input->current, advances the cursor past it; the rows loaded.
int belu_rf_loadZrmoxBY(Belu_Rf_Ds* input, belu_rf_zrdata* data, Belu_Rf_Model* model);
// Numbers the interaction cells of the input rows: rows share a number exactly when all their
// interaction values (truncated to integers) are equal.
void belu_rf_cross_keys(belu_rf_zrdata* data);
int belu_rf_relax_interactive_vars(belu_rf_zrdata* data);
int belu_rf_drop_variable(belu_rf_zrdata* data, Belu_Rf_Model* model);
void belu_rf_initoutput(Belu_Rf_Ds* input, Belu_Rf_Ds* output, Belu_Rf_Model* model);
void belu_rf_output(const double* forecasts, int n, Belu_Rf_Ds* output);
int belu_rf_destroyoutput(Belu_Rf_Ds* output);
int belu_rf_destroydata(belu_rf_zrdata* data);
void belu_rf_printdata(Belu_Rf_Ds* input, Belu_Rf_Ds* output);

// The k-th smallest (0-based) of n values, reordering them; -1.0 when values is none, n < 1
// or k is outside 0..n-1.
double belu_rf_quickselect(double* values, int n, int k);
}

// The host's missing value, tested by its top 16 bits.
bool belu_rf_is_missing(double v);
double belu_rf_missing();
// v truncated toward zero as an int; a missing or out-of-range value gives INT32_MIN.
int belu_rf_trunc_int(double v);

#endif
