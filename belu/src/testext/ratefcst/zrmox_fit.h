// Modeling rows of the rate forecast, and their fit and scoring through the host's
// model-fitting extension "zrmox" (one fit per sub-group, found with "zreaa", when rows carry
// sub-group numbers).
#ifndef BELU_TESTEXT_RATEFCST_ZRMOX_FIT_H
#define BELU_TESTEXT_RATEFCST_ZRMOX_FIT_H

#include <cstdint>

#define MAX_BETA_LEVELS 200

extern "C" {

// One modeling row. In a score row, target receives the prediction.
struct belu_zrmox {
  double target;
  double weight;
  double* numeric_attrs;
  int* class_attrs;         // level codes
  const char** char_attrs;  // texts owned by the caller
  double* cross_attrs;      // values of the interaction variables
  int group;                // sub-group number
};

struct belu_zrmox_effects {
  int num_effects;
  double betas[MAX_BETA_LEVELS];
};

struct belu_zrmox_data {
  int input_size;
  int score_size;
  int num_numeric_attrs;
  int num_class_attrs;
  int num_char_attrs;
  int num_cross_attrs;
  int alloc_input_size;
  int alloc_score_size;
  int alloc_numeric_attrs;
  int alloc_class_attrs;
  int alloc_char_attrs;
  int alloc_cross_attrs;
  int* numeric_flags;  // nonzero: a selection candidate
  int* class_flags;
  int* char_flags;
  int* cross_flags;              // 0: the interaction attribute is class-valued; else numeric
  int select_cross;              // with selection on, the flag of the interaction effect
  int num_groups;                // the last sub-group number; 0: all rows form one group
  const char* select_method;     // "forward", "backward", "stepwise" or none
  const char* select_criterion;  // "none", "aic", "aicc", "sbc" or none
  belu_zrmox* input_rows;
  belu_zrmox* score_rows;
  int has_effects;
  belu_zrmox_effects* effects;
  int has_weight;
  int* max_class_val;  // level counts per class attribute
};

// None when a count is negative or both sizes are 0. Flag arrays of a kind with no attributes
// are none.
belu_zrmox_data* belu_zrmox_data_create(int input_size, int score_size, int num_numeric_attrs,
                                        int num_class_attrs, int num_char_attrs,
                                        int num_cross_attrs, int has_effects);
// 1 when data is none, else frees everything and returns 0.
int belu_zrmox_data_destroy(belu_zrmox_data* data);

// Fits the first rows input rows and scores the first score_rows score rows; 1 (nothing done)
// when data is none, input_size < 1, rows is outside 1..input_size or score_rows outside
// 0..score_size.
int belu_zrmox_fit_score(belu_zrmox_data* data, int rows, int score_rows);

void belu_zrmox_fit(belu_zrmox* input_rows, int num_rows, int num_numeric, int num_class,
                    int num_char, int num_cross, const int* numeric_flags, const int* class_flags,
                    const int* char_flags, const int* cross_flags, int select_cross, int num_groups,
                    const char* select_method, const char* select_criterion, belu_zrmox* score_rows,
                    int num_score_rows, belu_zrmox_effects* effects, int has_weight);
}

#endif
