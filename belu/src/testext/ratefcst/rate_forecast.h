// The rate forecast: per BY group a regression of the rate on the model's effects, fitted on
// the trimmed history, simplified until every record is scored, clamped to the observed range.
#ifndef BELU_TESTEXT_RATEFCST_RATE_FORECAST_H
#define BELU_TESTEXT_RATEFCST_RATE_FORECAST_H

#include "testext/ratefcst/rf_data.h"

extern "C" {

struct belu_rate_minmax {
  double min;
  double max;
};

// 0 success; 1200 input, output or model absent (or no records); 1000 the model fails
// validation; 1100 a parameter does.
int belu_rate_forecast(Belu_Rf_Ds* input, Belu_Rf_Ds* output, Belu_Rf_Model* model);
}

#endif
