// Instance parameters: the name-value rows of the instance_parameter table that tune each
// optimisation instance (with a set of defaults for every instance of a data path) and link
// each forecast instance to its service-length and booking-window configurations.
//
// Names are matched without regard to case. A value must be a whole value of its parameter's
// kind: an integer parameter takes a whole number ("2.5" and "2x" are refused), a number
// parameter a decimal number, a choice one of its words. Unknown names are ignored, and the
// texts rows gave are kept with the instance, whose parameter check reports a refused text or
// a value out of range with the text and the valid values. Only a parameter given twice with
// different values (two own rows, or two default rows) is reported here: the later row's value
// is taken, with a warning that names both.
#ifndef BELU_MODEL_INSTANCE_PARAMETERS_H
#define BELU_MODEL_INSTANCE_PARAMETERS_H

#include <cstdint>

struct Belu_Instance;
struct Command;
struct Input_Adapter;

extern "C" {

// Stores one pair of the workflow 1 and 2 parameters; name is lower-cased in place.
void parse_instance_parameter(Belu_Instance* instance, char* name, const char* value);
// Stores one pair of the parameters of the command's workflow (the time-based DP's own set in
// workflow 3); name is lower-cased in place.
void apply_instance_parameter(Belu_Instance* instance, int32_t workflow, char* name,
                              const char* value);

// Row callbacks of instance_parameter: an instance's own rows, the defaults of the data
// path's instances (instance_id -1; with a Multi_Instance as context, of its instances only),
// and a forecast instance's rows.
int instance_parameter_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int instance_parameter_default_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int instance_parameter_fcst_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
}

#endif
