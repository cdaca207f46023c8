// The generic import of one input table for the instances being loaded: whether the run needs
// the table (by workflow and OPEMODE=), whether its file exists in the data library, the
// instance filter added to the read, the read itself and the findings about a missing, empty
// or irrelevant table. Every load task reads its tables through import_table2.
#ifndef BELU_MODEL_IMPORT_TABLE_H
#define BELU_MODEL_IMPORT_TABLE_H

#include <cstdint>
#include <functional>

struct Belu_Instance;
struct Command;
struct Input_Adapter;
struct Input_Adapter_Params;
struct Multi_Instance;

// What a run needs of an input table.
constexpr int32_t INPUT_TABLE_IRRELEVANT = 0;
constexpr int32_t INPUT_TABLE_OPTIONAL = 1;
constexpr int32_t INPUT_TABLE_REQUIRED = 2;

// One input table and the run kinds that need it: byte 0 of flags holds the kinds for which the
// table is required, byte 1 those for which it is optional. A run kind is one bit:
// workflow 1, 2, 3 with OPEMODE=0 are 0x40, 0x20, 0x10; with OPEMODE=1 0x04, 0x02, 0x01.
struct Known_Input_Table {
  const char* name;
  uint64_t flags;
};

constexpr int32_t KNOWN_INPUT_TABLE_COUNT = 25;

extern "C" {

// In alphabetical order. "instance_parameter1" and "instance_parameter2" are no files: they
// are how an empty instance_parameter read is judged, for the forecast-instance rows
// ("where instance_type=1") and for every other read.
extern const Known_Input_Table known_input_tables[KNOWN_INPUT_TABLE_COUNT];

// INPUT_TABLE_* of a table name for a workflow (1 to 3) and OPEMODE= (0 or non-zero); a name
// not in known_input_tables is irrelevant.
int32_t input_table_requirement(const char* table_name, int32_t workflow, int32_t opemode);

// Reads one table of the thread's data path for the instances of a Multi_Instance, or, when
// instances is NULL, for every instance of the run at the thread's data path. Failed instances
// are left out. descriptor is copied, never changed; context is handed to every row callback
// (NULL: the instances argument). With instances given, the read is limited to their ids
// ("optimization_instance_id in (...)"); with filter_by_period 1 also to the service periods
// of the instances (or of the command) on column period_column of the descriptor.
void import_table2(Multi_Instance* instances, const Input_Adapter_Params* descriptor, void* context,
                   int32_t filter_by_period, int32_t period_column);

// What the thread's data path holds under a table's name (ADAPTER_NO_TABLE, ADAPTER_TABLE_FILE
// or ADAPTER_NOT_A_TABLE_FILE), or -1 when its folder could not be looked in: the file may be
// there, so that is told as a table file that cannot be read (its data path's instances fail,
// unless in data-quality mode), and the caller goes on as without the table.
int32_t import_look_up_table(const char* table);

// Whether the table of the thread's data path has every column the descriptor names (selected,
// in its clause or in its query text), of the kind its row callback reads, for the instances of a
// Multi_Instance (NULL: of the data path) that are not failed. 0 when not: a finding names the data
// path, the table and the columns (none when every instance has failed already), those instances
// fail (unless in data-quality mode) and nothing may be read from the table. import_table2 checks
// every table it reads so; reads of their own call it before reading.
int32_t import_columns_as_read(Multi_Instance* instances, const Input_Adapter_Params* descriptor);

// The same for the forecast extraction's reads of the thread's data path: the finding is one
// of forecast instance forecast_instance_id, and every instance of the data path fails
// (unless in data-quality mode). Outside a run (no instances) the finding alone.
int32_t import_forecast_columns_as_read(const Input_Adapter_Params* descriptor,
                                        int32_t forecast_instance_id);

// Every instance of the run at the thread's data path fails (unless in data-quality mode), after
// the caller's finding about a table of the data path that nothing may be read by. Outside a run
// (no instances) nothing.
void import_fail_data_path_instances();
// Whether the thread's data path holds the input tables of another workflow than the run's: a
// table the run requires is missing while every table the other workflow requires is there
// (with OPEMODE=0; with OPEMODE=1 the tables tell no workflow apart, and 0 is returned).
// Then 1, after a finding that says so and names the missing tables, with every instance of
// the data path failed (unless in data-quality mode).
int32_t belu_check_input_workflow(Command* cmd);

// The findings about a read that delivered no row (messages 6 and 7), and for a table the run
// requires the fatal state of the instances read (unless in data-quality mode).
void report_empty_input_table(Input_Adapter* adapter);

// head followed by the ids as an SQL list: "(%d)" for one id, else "(%d" for the first, ",%d "
// for each middle one and ",%d)" for the last. A new text; the caller frees strlen + 1 bytes
// with base_free.
char* belu_instance_id_list_clause(const char* head, const int32_t* ids, int32_t count);

// Whether a row callback of a load task may change this instance: it is one of the instances
// of the task's Multi_Instance (in the load running now). With no Multi_Instance, whether it
// belongs to the thread's data path.
int32_t belu_multi_instance_holds(const Multi_Instance* multi_instance,
                                  const Belu_Instance* instance);
}

// The where clause and SQL text of a read of one instance alone (either may stay NULL); texts
// the caller of import_read_rows frees.
using Import_Alone_Texts =
    std::function<void(const Belu_Instance* instance, char** where_clause, char** sql_text)>;

// Reads the adapter's rows and tells what it found none of. A read of an optional table for
// instances (those its filter names, count of them; a row's instance is in column id_column)
// tells each instance it found no row of as a read of that instance alone does, with the
// texts alone gives: a warning about that instance, however the instances were chunked.
// Otherwise a read without rows is told by report_empty_input_table.
void import_read_rows(Input_Adapter* adapter, Belu_Instance* const* instances, int32_t count,
                      int id_column, const Import_Alone_Texts& alone);

#endif
