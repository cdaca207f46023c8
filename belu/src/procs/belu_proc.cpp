// The procedure module belu: the statement BELU. It parses and checks the options, reads the
// instance table into a Command, loads the engine extension zrbelu, runs one engine instance
// with the Command and ends the step with a return code. Every road ends through
// mcn_set_return_code, which does not return.
#include <strings.h>
#include <zr/zr.h>
#include <zr/zrproc.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "base/command.h"
#include "procs/belu_grammar.h"
#include "procs/engine_link.h"
#include "procs/parse_support.h"
#include "procs/procedure_module.h"
#include "procs/text_helpers.h"

namespace {

constexpr int32_t kRcOk = 0;
constexpr int32_t kRcNoBuffer = 1;
constexpr int32_t kRcInstanceTable = 1020;
constexpr int32_t kRcOption = 3000;
constexpr int32_t kRcRun = 9999;

constexpr int32_t kMaxTraceLength = 20;
constexpr int32_t kMaxPathLength = 255;
constexpr size_t kPathBufferBytes = 256;
constexpr size_t kVarInfoBytes = 192;

ZRHandle* g_handle = nullptr;

struct Instance_Table_Reader {
  MCN_Data_Set* data_set;
  MCN_DS_Reader* reader;
};

// The row buffer: the id's double, then the path's field.
struct Row_Buffer {
  double id;
  char path[kPathBufferBytes];
};

[[noreturn]] void end_step(int32_t code) {
  mcn_set_return_code(code, 0);
}

[[noreturn]] void fail(const char* message, int32_t code) {
  mcn_log_error(message);
  end_step(code);
}

// Numbers of the statement are doubles; a field holds them truncated toward zero. A value
// with no int32 (NaN, or beyond the range) becomes INT32_MIN, which every check refuses.
int32_t to_int32(double value) {
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

const MCN_Option_Slot* given(const MCN_Parse_Result* result, int slot) {
  if (slot >= result->slot_count || !result->options[slot].given) return nullptr;
  return &result->options[slot];
}

// Reads the option slots into the command, checking each as it goes.
void read_options(const MCN_Parse_Result* r, Command* command, Instance_Table_Reader* table) {
  if (auto s = given(r, SLOT_OPT_START_PERIOD)) {
    command->opt_start_period = to_int32(s->value.number);
    if (command->opt_start_period < 1) {
      fail("ERROR: opt_start period needs to be a positive value .", kRcOption);
    }
  } else {
    command->opt_start_period = -1;
  }

  auto s = given(r, SLOT_OPT_END_PERIOD);
  command->opt_end_period = s ? to_int32(s->value.number) : -1;

  s = given(r, SLOT_CURRENT_PERIOD);
  if (s == nullptr) fail("ERROR: No current period is specified.", kRcOption);
  command->current_period = to_int32(s->value.number);
  if (command->current_period < 1) {
    fail("ERROR: current period  needs to be a positive value .", kRcOption);
  }

  if ((s = given(r, SLOT_MAX_CPU_THREADS))) {
    command->max_cpu_threads = to_int32(s->value.number);
    if (command->max_cpu_threads < 1) {
      fail("ERROR: cpu threads needs to be a positive value .", kRcOption);
    }
  } else {
    command->max_cpu_threads = 1;
  }

  s = given(r, SLOT_DQMODE);
  command->dqmode = s ? to_int32(s->value.number) : 0;
  s = given(r, SLOT_SOLVER_TIME_LIMIT);
  command->solver_time_limit = s ? to_int32(s->value.number) : -1;
  s = given(r, SLOT_SAMPLING_LEVEL);
  command->sampling_level = s ? to_int32(s->value.number) : 0;
  // The randomized LP knows the levels 0 to 2 and keeps the level in a byte: another value
  // would either be ignored there or wrap round into a valid level (257 into 1).
  if (command->sampling_level < 0 || command->sampling_level > 2) {
    char value[32];
    const auto written = std::to_chars(value, value + sizeof value, s->value.number);
    mcn_log_error(("WARNING: SAMPLING_LEVEL=" + std::string(value, written.ptr) +
                   " is not a sampling level (0, 1 or 2). Continue with the default level 0.")
                      .c_str());
    command->sampling_level = 0;
  }
  s = given(r, SLOT_OPEMODE);
  command->opemode = s ? to_int32(s->value.number) : 0;
  if (command->opemode != 0 && command->opemode != 1) {
    fail("ERROR: opemode can be either 0 or 1 .", kRcOption);
  }

  if ((s = given(r, SLOT_WORKFLOW))) {
    command->workflow = to_int32(s->value.number);
    if (command->workflow < 1 || command->workflow > 3) {
      fail("ERROR: workflow can be either 1 or 2 or 3 .", kRcOption);
    }
  } else {
    command->workflow = 1;
  }

  if ((s = given(r, SLOT_MAX_NUM_INSTANCES))) {
    command->max_num_instances = to_int32(s->value.number);
    if (command->max_num_instances < 1) {
      fail("ERROR: max mem instances should be a positive value .", kRcOption);
    }
  } else {
    command->max_num_instances = 1;
  }

  if ((s = given(r, SLOT_OPT_WRITE))) command->opt_write = to_int32(s->value.number);

  if ((s = given(r, SLOT_TRACE))) {
    if (s->value.text_length > kMaxTraceLength) {
      fail("ERROR: Trace cannot have a length more than 20", kRcOption);
    }
    std::memcpy(command->trace, s->text, static_cast<size_t>(s->value.text_length) + 1);
  }

  s = given(r, SLOT_INSTANCE_TABLE);
  table->data_set = s ? s->value.data_set : nullptr;
  if (table->data_set == nullptr) fail("ERROR: No INPUT= data set is specified.", kRcOption);
}

// The id of the row-th row (from 1): a whole number from 1 to INT32_MAX. Anything else ends
// the step before the engine starts, with the row and the value.
int32_t checked_instance_id(double id, int32_t row) {
  const char* fault = nullptr;
  if (std::isnan(id)) {
    fail(("ERROR: instance_id in row " + std::to_string(row) +
          " of the Instance_table= data set is missing.")
             .c_str(),
         kRcInstanceTable);
  } else if (id != std::trunc(id)) {
    fault = "is not a whole number";
  } else if (id < 1) {
    fault = "is not positive";
  } else if (id > INT32_MAX) {
    fault = "is out of range (the largest id is 2147483647)";
  }
  if (fault != nullptr) {
    char value[32];
    const auto written = std::to_chars(value, value + sizeof value, id);
    fail(("ERROR: instance_id " + std::string(value, written.ptr) + " in row " +
          std::to_string(row) + " of the Instance_table= data set " + fault + ".")
             .c_str(),
         kRcInstanceTable);
  }
  return static_cast<int32_t>(id);
}

// Memory that runs out while the instance table is read, in the engine's buffers or in the
// host's reading, is named here, once, and ends the step with the code of a buffer that could
// not be had.
[[noreturn]] void table_out_of_memory() {
  fail("ERROR: Out of memory while the Instance_table= data set was read.", kRcNoBuffer);
}

void* buffer_or_end(void* block) {
  if (block == nullptr) table_out_of_memory();
  return block;
}

// A data-set service's status; one that ran out of memory has told nothing.
int32_t read_status(int32_t status) {
  if (status == MCN_DS_NO_MEMORY) table_out_of_memory();
  return status;
}

// Reads instance_id and instance_path (the first two variables, in either order) into the
// command's instance list.
void read_instance_table(Command* command, Instance_Table_Reader* table) {
  auto* row = static_cast<Row_Buffer*>(
      buffer_or_end(mcn_step_alloc(sizeof(Row_Buffer), MCN_STEP_ALLOC_FLAGS)));
  auto* info1 = static_cast<MCN_Var_Info*>(buffer_or_end(mcn_alloc(kVarInfoBytes, 0)));
  auto* info2 = static_cast<MCN_Var_Info*>(buffer_or_end(mcn_alloc(kVarInfoBytes, 0)));

  MCN_Data_Set* ds = table->data_set;
  int32_t variables = 0;
  if (read_status(mcn_ds_var_count(ds, &variables)) != 0) {
    fail("ERROR: There are no variables in the INPUT= data set.", kRcInstanceTable);
  }
  if (read_status(mcn_ds_validate(ds)) != 0) end_step(kRcInstanceTable);
  int64_t observations = 0;
  // An empty table has nothing to run either: it gets the same answer as a failed count.
  if (read_status(mcn_ds_attribute(ds, MCN_DS_OBSERVATIONS, &observations)) != 0 ||
      observations < 1) {
    fail("ERROR: There are no observations in the Instance_table= data set.", kRcInstanceTable);
  }
  if (observations > INT32_MAX) {
    fail("ERROR: The Instance_table= data set has too many observations.", kRcInstanceTable);
  }

  if (read_status(mcn_ds_reader_create(ds, variables, &table->reader)) != 0) {
    end_step(kRcInstanceTable);
  }
  const bool has_second = variables >= 2;
  if (mcn_ds_var_info(ds, 1, info1) != 0 || (has_second && mcn_ds_var_info(ds, 2, info2) != 0)) {
    end_step(kRcInstanceTable);
  }
  // Variable names are not case-sensitive: INSTANCE_ID is instance_id.
  auto named = [&](const char* name) {
    return strcasecmp(info1->name, name) == 0 || (has_second && strcasecmp(info2->name, name) == 0);
  };
  if (!named("instance_path") || !named("instance_id")) {
    fail("ERROR: Instance_path or instance_id is missing Instance_table= data set.",
         kRcInstanceTable);
  }
  // Roles follow the names; each must have the type its role reads.
  const bool id_first = strcasecmp(info1->name, "instance_id") == 0;
  const MCN_Var_Info* id_info = id_first ? info1 : info2;
  const MCN_Var_Info* path_info = id_first ? info2 : info1;
  if (id_info->type != MCN_VAR_NUMERIC) {
    fail("ERROR: instance_id in Instance_table= data set must be numeric.", kRcInstanceTable);
  }
  if (path_info->type == MCN_VAR_NUMERIC) {
    fail("ERROR: instance_path in Instance_table= data set must be character.", kRcInstanceTable);
  }
  const int32_t path_width = path_info->length;
  if (path_width > kMaxPathLength) {
    fail(
        "ERROR: BELUA_LIB_PATH in OPTIMIZATION_INSTANCE_TABLE= data set is exceeding 255 "
        "characters in length",
        kRcInstanceTable);
  }
  if (path_width < 1) end_step(kRcInstanceTable);

  for (int32_t number = 1; number <= 2; ++number) {
    const bool is_id = (number == 1) == id_first;
    void* buffer = is_id ? static_cast<void*>(&row->id) : static_cast<void*>(row->path);
    if (read_status(mcn_ds_bind_variable(table->reader, number, 0, buffer, is_id ? 8 : path_width,
                                         8, 0, 0)) != 0) {
      end_step(kRcInstanceTable);
    }
  }
  if (read_status(mcn_ds_reader_start(table->reader)) != 0) end_step(kRcInstanceTable);

  command->instance_list_size = static_cast<int32_t>(observations);
  command->instance_list = static_cast<Meta_Instance*>(buffer_or_end(mcn_step_alloc(
      static_cast<int64_t>(sizeof(Meta_Instance)) * observations, MCN_STEP_ALLOC_FLAGS)));

  MCN_DS_Request request{};
  request.code = MCN_DS_READ_NEXT;
  request.reader = table->reader;
  int32_t rows = 0;
  while (rows < command->instance_list_size) {
    const int32_t status = read_status(mcn_ds_read(&request));
    if (status != 0 && mcn_ds_read_status(&request, status, 1) != 0) break;
    mcn_ds_transfer_row(table->reader, 0);
    Meta_Instance& entry = command->instance_list[rows++];
    entry.instance_id = checked_instance_id(row->id, rows);
    int32_t trimmed = 0, start = 0;
    belu_justify(row->path, path_width, "L", &trimmed, &start);
    std::memcpy(entry.instance_path, row->path, static_cast<size_t>(trimmed));
    entry.instance_path[trimmed] = '\0';
  }
  // The engine runs on the whole table or not at all.
  if (rows < command->instance_list_size) {
    const std::string message = "ERROR: Row " + std::to_string(rows + 1) +
                                " of the Instance_table= data set could not be read.";
    fail(message.c_str(), kRcInstanceTable);
  }

  std::unordered_set<int32_t> seen;
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t id = command->instance_list[i].instance_id;
    if (!seen.insert(id).second) {
      const std::string message =
          "ERROR: instance_id " + std::to_string(id) + " is repeated in Instance_table= data set.";
      fail(message.c_str(), kRcInstanceTable);
    }
  }
}

// Loads the engine, runs one instance with the command and tears everything down.
[[noreturn]] void run_engine(Command* command) {
  MCN_IO_Handle* io = mcn_create_io_handle(1);
  if (io == nullptr) fail("Cannot create yomzrio handle", kRcRun);

  struct {
    ZRJournalAttributes base;
    const void* block;
    uint8_t copy[128];
  } attributes{};
  attributes.base.output = reinterpret_cast<ZRExtension*>(io);
  attributes.base.line_size = 0;
  attributes.block = mcn_journal_attributes(0);
  if (attributes.block != nullptr) std::memcpy(attributes.copy, attributes.block, 128);
  ZRJournal* journal = g_handle->zrJournalCreate(g_handle, &attributes.base, 0, "Hello journal");
  if (journal == nullptr) fail("Cannot create journal handle", kRcRun);

  ZRExtension* extension = g_handle->zrLoadExtension(g_handle, u"zrbelu", 6, 0);
  auto* header = extension != nullptr ? static_cast<Interface_Header*>(const_cast<void*>(
                                            g_handle->zrExtensionInterface(extension)))
                                      : nullptr;
  if (header == nullptr) fail("Problem loading zr-extension zrbelu", kRcRun);

  header->initialize();
  Belu_Main_Instance* instance = header->create_instance(journal);
  if (instance == nullptr) fail("Problem creating zr instance.", kRcRun);

  const int status = instance->run(instance, command, 0);

  instance->destroy(instance);
  journal->ops->zrJournalDestroy(journal);
  io->destroy(io);
  header->release(header);
  mcn_step_complete();
  if (status != 0) fail("Error encountered while running optimization.", kRcRun);
  end_step(kRcOk);
}

}  // namespace

extern "C" {

ZR_EXPORT const QDX_Image_Information* mcn_main(MCN_Host_Vector* vector, void* module_data);
ZR_EXPORT int32_t zrvercn1(void** buffer);
void belu_statement_handler(void);

}  // extern "C"

void belu_statement_handler(void) {
  auto* command = static_cast<Command*>(mcn_step_alloc(sizeof(Command), MCN_STEP_ALLOC_FLAGS));
  if (command == nullptr) {
    mcn_report_no_memory(0);
    end_step(kRcNoMemory);
  }
  auto* table = static_cast<Instance_Table_Reader*>(
      mcn_step_alloc(sizeof(Instance_Table_Reader), MCN_STEP_ALLOC_FLAGS));
  if (table == nullptr) {
    mcn_report_no_memory(0);
    end_step(kRcNoMemory);
  }
  command->max_cpu_threads = 1;
  command->dqmode = 0;
  command->service_start_mode = -1;

  Parse_State* state = belu_parse_setup();
  Grammar_Descriptor* grammar = belu_build_grammar(belu_grammar_template());
  belu_parse_statement(grammar, state, 0);
  if (state->status != 0 || state->result == nullptr) end_step(kRcOption);

  read_options(state->result, command, table);
  try {
    read_instance_table(command, table);
  } catch (const std::bad_alloc&) {
    table_out_of_memory();
  }
  std::strcpy(command->run, "belu_opt");
  run_engine(command);
}

// ---- the image record
namespace {

const Procedure_Descriptor kDescriptor = {0,
                                          -1,
                                          1024,
                                          1024,
                                          {'b', 'e', 'l', 'u', ' ', ' ', ' ', ' '},
                                          {0, 0, 0, 0},
                                          belu_statement_handler,
                                          3,
                                          9683,
                                          0x00666601u,
                                          15};

const QDX_Image_Information* const g_image =
    procedure_module_define(&kDescriptor, {"belu", "belu procedure module", "belu procedure"});

}  // namespace

const QDX_Image_Information* mcn_main(MCN_Host_Vector* vector, void* module_data) {
  g_handle = vector != nullptr ? vector->host : nullptr;
  return procedure_module_bind(vector, module_data);
}

int32_t zrvercn1(void** buffer) {
  return procedure_module_version(buffer);
}
