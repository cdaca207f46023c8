// What the procedure services share inside the host: the running step, failure injection,
// data sets and the statement parser.
#ifndef ZRHOST_PROCEDURE_INTERNAL_H
#define ZRHOST_PROCEDURE_INTERNAL_H

#include <zr/host.h>
#include <zr/zrhostproc.h>
#include <zr/zrproc.h>
#include <zr/zrts.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zr::host::procedure {

// Thrown by mcn_set_return_code: ends the step with the code, caught where the step runs.
struct Step_End {
  int32_t code;
};

// One column of a data set, as its table declares it.
struct Variable {
  std::string name;
  int32_t type = MCN_VAR_NUMERIC;
  int32_t length = 8;
};

}  // namespace zr::host::procedure

// A table opened for a procedure: a table file of a folder, read through the table services.
struct MCN_Data_Set {
  std::string display_name;  // as the statement wrote it
  std::string folder;
  std::string table;
  ZRExtension* extension = nullptr;
  const ZRTS* ts = nullptr;
  ZRTSHandle* environment = nullptr;
  ZRTSHandle* connection = nullptr;
  bool described = false;      // the columns could be read
  bool out_of_memory = false;  // describing it found no memory
  std::vector<zr::host::procedure::Variable> variables;
  bool counted = false;
  int64_t observations = 0;
  std::vector<std::unique_ptr<MCN_DS_Reader>> readers;
  ~MCN_Data_Set();
};

struct MCN_DS_Reader {
  struct Binding {
    int32_t number = 0;  // variable, from 1
    void* buffer = nullptr;
    int32_t width = 0;
    // What the last fetch delivered, before transfer to the buffer.
    double number_value = 0;
    std::string text_value;
    int64_t indicator = 0;
  };
  MCN_Data_Set* data_set = nullptr;
  std::vector<Binding> bindings;  // in variable order once started
  ZRTSHandle* statement = nullptr;
  bool started = false;
  ~MCN_DS_Reader();
};

namespace zr::host::procedure {

// ---- the running step (step.cpp)
// Memory of the step, freed when the step ends.
void* step_memory(size_t bytes);
char* step_copy(std::string_view text);
// Writes a plain line to the journal of standard output.
void write_line(std::string_view text);
// The statement text of the running step.
const std::string& step_statement();
// Whether the N-th call of a service fails (counts the call).
bool injected_failure(std::string_view service);

// ---- data sets (data_set.cpp)
// Opens a data set named by a token of the statement: kind is MCN_TOKEN_NAMEX, _QS,
// _COMPOUND, _FMT or _VLITERAL. NULL with a reason when it cannot be found.
MCN_Data_Set* open_data_set(int kind, const std::string& text, std::string* error);
void close_data_sets();
void fill_data_set_services(MCN_Host_Vector* vector);

// ---- the parser (grammar.cpp)
int32_t parse_statement(Grammar_Descriptor* grammar, Parse_State* state, int32_t trace);

}  // namespace zr::host::procedure

#endif
