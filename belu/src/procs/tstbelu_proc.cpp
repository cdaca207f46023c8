// The procedure module tstbelu: the statement TSTBELU. It parses the four text options, loads
// the test extension zrtstbelu, hands the options to a test instance and runs the selected
// tests. The step ends with 0 whatever the tests give; the tests' own summary tells how they
// went. Every road ends through mcn_set_return_code, which does not return.
#include <zr/zr.h>
#include <zr/zrproc.h>

#include <cstring>

#include "procs/parse_support.h"
#include "procs/procedure_module.h"
#include "procs/tstbelu_grammar.h"
#include "testext/tst_main_instance.h"

namespace {

constexpr int32_t kRcOk = 0;
constexpr int32_t kRcOption = 3000;
constexpr int32_t kRcRun = 9999;

// Folder texts end up in fixed fields of the data access (1,024 bytes with room for a
// sub-folder name), so longer texts are refused here.
constexpr int32_t kMaxFolderTextLength = 999;

[[noreturn]] void end_step(int32_t code) {
  mcn_set_return_code(code, 0);
}

[[noreturn]] void fail(const char* message, int32_t code) {
  mcn_log_error(message);
  end_step(code);
}

const char* given_text(const MCN_Parse_Result* result, int slot) {
  if (slot >= result->slot_count || !result->options[slot].given) return nullptr;
  return result->options[slot].text;
}

void check_length(const MCN_Parse_Result* result, int slot, const char* message) {
  if (slot >= result->slot_count || !result->options[slot].given) return;
  if (result->options[slot].value.text_length > kMaxFolderTextLength) fail(message, kRcOption);
}

}  // namespace

extern "C" {

ZR_EXPORT const QDX_Image_Information* mcn_main(MCN_Host_Vector* vector, void* module_data);
ZR_EXPORT int32_t zrvercn1(void** buffer);
void tstbelu_statement_handler(void);

}  // extern "C"

void tstbelu_statement_handler(void) {
  Parse_State* state = belu_parse_setup();
  // The set-up's trace flags and handles are not used by this statement.
  std::memset(state, 0, sizeof(Parse_State));
  Grammar_Descriptor* grammar = belu_build_grammar(tstbelu_grammar_template());
  belu_parse_statement(grammar, state, 0);
  if (state->status != 0) end_step(state->status);
  const MCN_Parse_Result* result = state->result;
  if (result == nullptr) end_step(kRcOk);

  check_length(result, TSTBELU_SLOT_INPUT,
               "ERROR: INPUT= cannot have a length of 1000 characters or more");
  check_length(result, TSTBELU_SLOT_OUTPUT,
               "ERROR: OUTPUT= cannot have a length of 1000 characters or more");
  check_length(result, TSTBELU_SLOT_TRACE,
               "ERROR: TRACE= cannot have a length of 1000 characters or more");

  MCN_IO_Handle* io = mcn_create_io_handle(1);
  if (io == nullptr) fail("Cannot create yomzrio handle", kRcRun);

  ZRHandle* h = zrGetHandle();
  ZRJournalAttributes attributes{};
  attributes.output = reinterpret_cast<ZRExtension*>(io);
  ZRJournal* journal = h->zrJournalCreate(h, &attributes, 0, "Hello journal");
  if (journal == nullptr) fail("Cannot create journal handle", kRcRun);

  ZRExtension* extension = h->zrLoadExtension(h, u"zrtstbelu", 9, 0);
  auto* header = extension != nullptr ? static_cast<Tst_Interface_Header*>(
                                            const_cast<void*>(h->zrExtensionInterface(extension)))
                                      : nullptr;
  if (header == nullptr) fail("Problem loading zr-extension TST BELU", kRcRun);

  header->initialize();
  Tst_Main_Instance* instance = header->create_instance(journal);
  if (instance == nullptr) fail("Problem creating tst zr instance.", kRcRun);

  instance->run = given_text(result, TSTBELU_SLOT_RUN);
  instance->input = given_text(result, TSTBELU_SLOT_INPUT);
  instance->output = given_text(result, TSTBELU_SLOT_OUTPUT);
  instance->trace = given_text(result, TSTBELU_SLOT_TRACE);

  if (instance->run == nullptr) {
    mcn_log_error("RUN= option needs to be specified.");
  } else {
    if (instance->output == nullptr) instance->output = instance->input;
    (void)instance->run_operation(instance);
  }

  mcn_step_complete();
  instance->destroy(instance);
  journal->ops->zrJournalDestroy(journal);
  io->destroy(io);
  header->release(header);
  end_step(kRcOk);
}

// ---- the image record
namespace {

const Procedure_Descriptor kDescriptor = {0,
                                          -1,
                                          1024,
                                          1024,
                                          {'t', 's', 't', 'b', 'e', 'l', 'u', ' '},
                                          {0, 0, 0, 0},
                                          tstbelu_statement_handler,
                                          3,
                                          9683,
                                          0x00757BDCu,
                                          15};

const QDX_Image_Information* const g_image = procedure_module_define(
    &kDescriptor, {"tstbelu", "tstbelu procedure module", "tstbelu procedure"});

}  // namespace

const QDX_Image_Information* mcn_main(MCN_Host_Vector* vector, void* module_data) {
  return procedure_module_bind(vector, module_data);
}

int32_t zrvercn1(void** buffer) {
  return procedure_module_version(buffer);
}
