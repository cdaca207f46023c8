// The parse scaffolding that the procedure front ends share: the parse state, the grammar
// descriptor made from a module's constant template, and the call of the host's parser.
#include "procs/parse_support.h"

#include <cstring>

#include "procs/text_helpers.h"

namespace {

// The parse state the host is preparing for this procedure.
Parse_State* g_current_state = nullptr;

}  // namespace

// The host calls run in a fixed order: the context is prepared, the state's input is attached to
// it, and then each handle slot is filled. DEBUG is read last, so the early returns below hand
// back a state that is already registered.
Parse_State* belu_parse_setup(void) {
  auto* state =
      static_cast<Parse_State*>(mcn_alloc(sizeof(Parse_State), MCN_PARSE_STATE_ALLOC_FLAGS));
  // No return is needed here, because mcn_set_return_code does not come back; the code below
  // relies on a non-null state.
  if (state == nullptr) {
    mcn_report_no_memory(0);
    mcn_set_return_code(kRcNoMemory, 0);
  }
  g_current_state = state;
  void* context = mcn_host_vector()->host_context;
  mcn_parse_prepare(context);
  mcn_parse_attach(context, &state->input);
  for (void*& handle : state->handles) handle = mcn_parse_handle(0);
  mcn_parse_mode(0, -2);

  int32_t length = 0;
  const char* debug = mcn_get_option("DEBUG", &length);
  if (debug == nullptr || length <= 0 || belu_all_chars(' ', debug, length)) return state;
  // Upper-cased in a copy: the option text belongs to the host.
  char local[200];
  char* copy = local;
  // One byte is kept for the NUL: a text of 199 characters uses the local buffer, one of 200 is
  // allocated.
  const bool fits = length < static_cast<int32_t>(sizeof local);
  if (!fits) {
    copy = static_cast<char*>(mcn_alloc(length + 1, 0));
    // Failing to get the copy costs only the tracing; the statement can still be parsed.
    if (copy == nullptr) return state;
  }
  std::memcpy(copy, debug, static_cast<size_t>(length));
  copy[length] = '\0';
  mcn_upcase(copy, length);
  // The match is a case-sensitive substring search, hence the upper-casing above: "syntax,sem"
  // sets both flags.
  if (belu_find_text(copy, length, "SYN", 3) >= 0) state->syntax_trace = 1;
  if (belu_find_text(copy, length, "SEM", 3) >= 0) state->semantic_trace = 1;
  if (!fits) mcn_free(copy, 0, 4);
  return state;
}

Grammar_Descriptor* belu_build_grammar(const Grammar_Descriptor* grammar_template) {
  auto* grammar = static_cast<Grammar_Descriptor*>(
      mcn_alloc(sizeof(Grammar_Descriptor), MCN_DESCRIPTOR_ALLOC_FLAGS));
  if (grammar == nullptr) {
    mcn_report_no_memory(0);
    mcn_set_return_code(kRcNoMemory, 0);
  }
  // Only the descriptor is copied. Its table pointers still lead to the module's constant tables,
  // while belu_parse_statement writes the callbacks and token source into this copy.
  std::memcpy(grammar, grammar_template, sizeof(Grammar_Descriptor));
  return grammar;
}

void belu_parse_statement(Grammar_Descriptor* grammar, Parse_State* state, int32_t) {
  MCN_Host_Vector* v = mcn_host_vector();
  // A non-null callback_1 stands for both callbacks, so parsing again with the same descriptor
  // makes neither anew.
  if (grammar->callback_1 == nullptr) {
    if (mcn_make_callback(v->parse_hook_1, &grammar->callback_1, v->host_context,
                          belu_module_data()) != 0 ||
        mcn_make_callback(v->parse_hook_2, &grammar->callback_2, v->host_context,
                          belu_module_data()) != 0) {
      mcn_issue_message(129, 54);
      mcn_set_return_code(kRcParserNotReady, 0);
    }
  }
  if (grammar->token_source == nullptr) grammar->token_source = mcn_parse_token_source();
  const int32_t trace = (state->semantic_trace ? MCN_TRACE_SEMANTIC : 0) |
                        (state->syntax_trace ? MCN_TRACE_SYNTAX : 0);
  mcn_parse_statement(grammar, state, trace, 0, 0, 0);
}
