/*
 * Procedure services: what a procedure module (one that runs a statement of the host's
 * language) sees of the host.
 *
 * The host binds a procedure module by calling its export mcn_main with the procedure host
 * vector and the module data pointer; mcn_main keeps both and returns the module's image
 * record, whose procedure list names the statement handlers. Every service is reached through
 * the vector by the inline stubs at the end of this header, which first mark the service's
 * group as used in the vector's usage table. Each procedure module defines mcn_host_vector(),
 * as each module defines zrGetHandle().
 *
 * The statement parser is driven by the grammar tables that the module hands over in its
 * Grammar_Descriptor (see "Grammar encoding" below).
 */
#ifndef ZR_ZRPROC_H
#define ZR_ZRPROC_H

#include <stddef.h>
#include <stdint.h>
#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- step allocation flags ------------------------------------------------------------ */
#define MCN_STEP_ALLOC_FLAGS 8198 /* zero-filled memory of the step */
#define MCN_DESCRIPTOR_ALLOC_FLAGS 0x2004
#define MCN_PARSE_STATE_ALLOC_FLAGS 0x3006

/* ---- the image record ----------------------------------------------------------------- */
#define MCN_IMAGE_MARKER "QDX_Image_Information="
#define MCN_IMAGE_STAMP 0xB0BDEBEDu

typedef void (*MCN_Statement_Handler)(void);

typedef struct Procedure_Descriptor {
  int16_t kind;
  int16_t flags;
  int32_t reserved1;
  int32_t reserved2;
  char name[8]; /* the procedure name, blank-padded */
  char pad[4];
  MCN_Statement_Handler handler;
  int32_t reserved3;
  int32_t reserved4;
  uint32_t stamp;
  int32_t reserved5;
} Procedure_Descriptor;

typedef struct QDX_Image_Information {
  char marker[24]; /* MCN_IMAGE_MARKER, NUL-padded */
  uint32_t stamp;  /* MCN_IMAGE_STAMP */
  uint32_t stamp_version;
  char host_version[6];
  char release[20];
  char build_date[22];
  const Procedure_Descriptor* const* procedures; /* NULL-terminated */
  const char* notice;
  char level[8];
  const Procedure_Descriptor* descriptor_list[2];
  const void* version_record[26];
} QDX_Image_Information;

/* ---- parsed options -------------------------------------------------------------------- */
#define MCN_VALUE_NUMBER 1
#define MCN_VALUE_DATA_SET 3
#define MCN_VALUE_TEXT 5

typedef struct MCN_Data_Set MCN_Data_Set;
typedef struct MCN_DS_Reader MCN_DS_Reader;

/* One 24-byte slot of Statement_Options. */
typedef struct MCN_Option_Slot {
  uint8_t given;
  uint8_t reserved[7];
  union {
    double number;          /* MCN_VALUE_NUMBER */
    int32_t text_length;    /* MCN_VALUE_TEXT */
    MCN_Data_Set* data_set; /* MCN_VALUE_DATA_SET */
  } value;
  const char* text; /* MCN_VALUE_TEXT: NUL-terminated */
} MCN_Option_Slot;

typedef struct MCN_Parse_Result {
  MCN_Option_Slot* options; /* Statement_Options: slot k at options[k] */
  int32_t slot_count;
  int32_t reserved;
} MCN_Parse_Result;

/*
 * Grammar encoding. Symbols: 1..token_count are tokens (1-19 the host's common tokens, in
 * the order of MCN_TOKEN_*), token_count+1 and up are non-terminals (the first is the start
 * symbol), a negative number -k is semantic action k. rules holds, for each rule, its length
 * and then its symbols last first; rule_start[r] is where rule r begins in rules (one entry
 * more than the rules), rule_lhs[r] the non-terminal it defines. action_offsets[k] is where
 * action k's list begins in action_lists (-1 for none); a list is a count and then the values;
 * an option's values are MCN_ACTION_OPTION, slot, value type. Token k's name is at
 * token_names + token_name_offsets[k - 1]: a length byte and the text; keywords match without
 * regard to case and a trailing "$" of the table text is not part of the word.
 */
#define MCN_COMMON_TOKENS 19
#define MCN_TOKEN_ENDJB 1
#define MCN_TOKEN_NAMEX 2
#define MCN_TOKEN_QS 3
#define MCN_TOKEN_INT 4
#define MCN_TOKEN_NBR 5
#define MCN_TOKEN_COMPOUND 6
#define MCN_TOKEN_FMT 7
#define MCN_TOKEN_VLITERAL 12
#define MCN_ACTION_OPTION 2

typedef struct Grammar_Descriptor {
  int16_t header[4]; /* 1, first non-terminal, token count, last symbol */
  const int16_t* rules;
  const int16_t* rule_start;
  const int16_t* rule_lhs;
  const int16_t* parse_tables[3]; /* host encoding; unused by this host */
  const int16_t* action_offsets;
  const int16_t* action_lists;
  const uint8_t* token_names;
  const int16_t* token_name_offsets;
  const int16_t* token_numbers;
  const uint8_t* byte_tables[2]; /* host encoding; unused by this host */
  const int16_t* word_tables[2]; /* host encoding; unused by this host */
  int16_t limits[4];             /* 127, 63, rule count, 0 */
  void* callback_1;
  void* callback_2;
  int32_t common_tokens; /* MCN_COMMON_TOKENS */
  int32_t reserved1;
  void* token_source;
  int16_t action_count; /* entries of action_offsets */
  uint8_t reserved2[158];
} Grammar_Descriptor;

typedef struct Parse_State {
  MCN_Parse_Result* result;
  int16_t status; /* number of errors; 0 when the statement parsed */
  int16_t reserved1[3];
  void* handles[3];
  void* input;
  uint8_t syntax_trace;
  uint8_t semantic_trace;
  uint8_t reserved2[278];
} Parse_State;

#define MCN_TRACE_SEMANTIC 1
#define MCN_TRACE_SYNTAX 2

/* ---- data sets -------------------------------------------------------------------------- */
#define MCN_DS_OBSERVATIONS 3
#define MCN_DS_READ_NEXT 11
#define MCN_VAR_NUMERIC 1
#define MCN_VAR_CHARACTER 2
/* What a data-set service returns when memory ran out, having told nothing: the caller names
 * the shortage with what it was reading. */
#define MCN_DS_NO_MEMORY 12

/* A variable's description (192 bytes). */
typedef struct MCN_Var_Info {
  char name[136]; /* NUL-terminated */
  int32_t type;   /* MCN_VAR_NUMERIC, otherwise character */
  int32_t length; /* declared length in bytes */
  uint8_t reserved[48];
} MCN_Var_Info;

typedef struct MCN_DS_Request {
  int32_t code; /* MCN_DS_READ_NEXT */
  int32_t reserved;
  MCN_DS_Reader* reader;
} MCN_DS_Request;

/* ---- I/O handles ------------------------------------------------------------------------ */
typedef struct MCN_IO_Handle MCN_IO_Handle;
struct MCN_IO_Handle {
  void* reserved[2];
  void (*destroy)(MCN_IO_Handle* handle);
};

/* ---- the vector ------------------------------------------------------------------------- */
enum MCN_Service_Group {
  MCN_GROUP_MEMORY,
  MCN_GROUP_STEP,
  MCN_GROUP_MESSAGES,
  MCN_GROUP_OPTIONS,
  MCN_GROUP_PARSER,
  MCN_GROUP_JOURNAL,
  MCN_GROUP_DATA_SETS,
  MCN_GROUP_COUNT
};

typedef struct MCN_Host_Vector {
  uint32_t size;
  uint32_t version;
  uint8_t usage[MCN_GROUP_COUNT]; /* non-zero once a service of the group was called */
  ZRHandle* host;                 /* the host function table for this module */
  void* host_context;

  void* (*step_alloc)(int64_t size, uint32_t flags);
  void* (*alloc)(int64_t size, uint32_t flags);
  void (*free)(void* block, int32_t reserved1, int32_t reserved2);
  /* Ends the step with the code; never returns. */
  void (*set_return_code)(int32_t code, int32_t reserved);
  void (*report_no_memory)(int32_t reserved);
  void (*log_error)(const char* text);
  void (*issue_message)(int32_t group, int32_t number);
  void (*step_complete)(void);
  const char* (*get_option)(const char* name, int32_t* length);
  void (*upcase)(char* text, int32_t length);

  void (*parse_prepare)(void* context);
  void (*parse_attach)(void* context, void** input);
  void* (*parse_handle)(int32_t kind);
  void (*parse_mode)(int32_t mode, int32_t value);
  int32_t (*make_callback)(void (*function)(void), void** handle, void* host_context,
                           void* module_data);
  void (*parse_hook_1)(void);
  void (*parse_hook_2)(void);
  void* (*parse_token_source)(void);
  int32_t (*parse_statement)(Grammar_Descriptor* grammar, Parse_State* state, int32_t trace,
                             int32_t reserved1, int32_t reserved2, int32_t reserved3);

  MCN_IO_Handle* (*create_io_handle)(int32_t kind);
  const void* (*journal_attributes)(int32_t kind);

  int32_t (*ds_var_count)(MCN_Data_Set* data_set, int32_t* count);
  int32_t (*ds_validate)(MCN_Data_Set* data_set);
  int32_t (*ds_attribute)(MCN_Data_Set* data_set, int32_t query, int64_t* value);
  int32_t (*ds_reader_create)(MCN_Data_Set* data_set, int32_t count, MCN_DS_Reader** reader);
  int32_t (*ds_var_info)(MCN_Data_Set* data_set, int32_t number, MCN_Var_Info* info);
  int32_t (*ds_bind_variable)(MCN_DS_Reader* reader, int32_t number, int32_t reserved1,
                              void* buffer, int32_t width, int32_t reserved2, int32_t reserved3,
                              int32_t reserved4);
  int32_t (*ds_reader_start)(MCN_DS_Reader* reader);
  int32_t (*ds_read)(MCN_DS_Request* request);
  int32_t (*ds_read_status)(MCN_DS_Request* request, int32_t status, int32_t reserved);
  int32_t (*ds_transfer_row)(MCN_DS_Reader* reader, int32_t reserved);
} MCN_Host_Vector;

#ifdef __cplusplus
static_assert(sizeof(MCN_Option_Slot) == 24, "option slots are 24 bytes");
static_assert(sizeof(Grammar_Descriptor) == 328, "the grammar descriptor is 328 bytes");
static_assert(sizeof(Parse_State) == 328, "the parse state is 328 bytes");
static_assert(sizeof(MCN_Var_Info) == 192, "a variable description is 192 bytes");
#endif

/* The module's export that the host calls to bind it. */
typedef const QDX_Image_Information* (*MCN_Main)(MCN_Host_Vector* vector, void* module_data);

/* The procedure module's vector, kept by its mcn_main. Each procedure module defines it. */
MCN_Host_Vector* mcn_host_vector(void);

/* ---- stubs -------------------------------------------------------------------------------- */
#define MCN_USE_(group) (mcn_host_vector()->usage[group] = 1, mcn_host_vector())

static inline void* mcn_step_alloc(int64_t size, uint32_t flags) {
  return MCN_USE_(MCN_GROUP_MEMORY)->step_alloc(size, flags);
}
static inline void* mcn_alloc(int64_t size, uint32_t flags) {
  return MCN_USE_(MCN_GROUP_MEMORY)->alloc(size, flags);
}
static inline void mcn_free(void* block, int32_t reserved1, int32_t reserved2) {
  MCN_USE_(MCN_GROUP_MEMORY)->free(block, reserved1, reserved2);
}
#ifdef __cplusplus
[[noreturn]]
#endif
static inline void
mcn_set_return_code(int32_t code, int32_t reserved) {
  MCN_USE_(MCN_GROUP_STEP)->set_return_code(code, reserved);
#ifdef __cplusplus
  __builtin_unreachable();
#endif
}
static inline void mcn_report_no_memory(int32_t reserved) {
  MCN_USE_(MCN_GROUP_MESSAGES)->report_no_memory(reserved);
}
static inline void mcn_log_error(const char* text) {
  MCN_USE_(MCN_GROUP_MESSAGES)->log_error(text);
}
static inline void mcn_issue_message(int32_t group, int32_t number) {
  MCN_USE_(MCN_GROUP_MESSAGES)->issue_message(group, number);
}
static inline void mcn_step_complete(void) {
  MCN_USE_(MCN_GROUP_STEP)->step_complete();
}
static inline const char* mcn_get_option(const char* name, int32_t* length) {
  return MCN_USE_(MCN_GROUP_OPTIONS)->get_option(name, length);
}
static inline void mcn_upcase(char* text, int32_t length) {
  MCN_USE_(MCN_GROUP_OPTIONS)->upcase(text, length);
}
static inline void mcn_parse_prepare(void* context) {
  MCN_USE_(MCN_GROUP_PARSER)->parse_prepare(context);
}
static inline void mcn_parse_attach(void* context, void** input) {
  MCN_USE_(MCN_GROUP_PARSER)->parse_attach(context, input);
}
static inline void* mcn_parse_handle(int32_t kind) {
  return MCN_USE_(MCN_GROUP_PARSER)->parse_handle(kind);
}
static inline void mcn_parse_mode(int32_t mode, int32_t value) {
  MCN_USE_(MCN_GROUP_PARSER)->parse_mode(mode, value);
}
static inline int32_t mcn_make_callback(void (*function)(void), void** handle, void* host_context,
                                        void* module_data) {
  return MCN_USE_(MCN_GROUP_PARSER)->make_callback(function, handle, host_context, module_data);
}
static inline void* mcn_parse_token_source(void) {
  return MCN_USE_(MCN_GROUP_PARSER)->parse_token_source();
}
static inline int32_t mcn_parse_statement(Grammar_Descriptor* grammar, Parse_State* state,
                                          int32_t trace, int32_t reserved1, int32_t reserved2,
                                          int32_t reserved3) {
  return MCN_USE_(MCN_GROUP_PARSER)
      ->parse_statement(grammar, state, trace, reserved1, reserved2, reserved3);
}
static inline MCN_IO_Handle* mcn_create_io_handle(int32_t kind) {
  return MCN_USE_(MCN_GROUP_JOURNAL)->create_io_handle(kind);
}
static inline const void* mcn_journal_attributes(int32_t kind) {
  return MCN_USE_(MCN_GROUP_JOURNAL)->journal_attributes(kind);
}
static inline int32_t mcn_ds_var_count(MCN_Data_Set* data_set, int32_t* count) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_var_count(data_set, count);
}
static inline int32_t mcn_ds_validate(MCN_Data_Set* data_set) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_validate(data_set);
}
static inline int32_t mcn_ds_attribute(MCN_Data_Set* data_set, int32_t query, int64_t* value) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_attribute(data_set, query, value);
}
static inline int32_t mcn_ds_reader_create(MCN_Data_Set* data_set, int32_t count,
                                           MCN_DS_Reader** reader) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_reader_create(data_set, count, reader);
}
static inline int32_t mcn_ds_var_info(MCN_Data_Set* data_set, int32_t number, MCN_Var_Info* info) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_var_info(data_set, number, info);
}
static inline int32_t mcn_ds_bind_variable(MCN_DS_Reader* reader, int32_t number, int32_t reserved1,
                                           void* buffer, int32_t width, int32_t reserved2,
                                           int32_t reserved3, int32_t reserved4) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)
      ->ds_bind_variable(reader, number, reserved1, buffer, width, reserved2, reserved3, reserved4);
}
static inline int32_t mcn_ds_reader_start(MCN_DS_Reader* reader) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_reader_start(reader);
}
static inline int32_t mcn_ds_read(MCN_DS_Request* request) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_read(request);
}
static inline int32_t mcn_ds_read_status(MCN_DS_Request* request, int32_t status,
                                         int32_t reserved) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_read_status(request, status, reserved);
}
static inline int32_t mcn_ds_transfer_row(MCN_DS_Reader* reader, int32_t reserved) {
  return MCN_USE_(MCN_GROUP_DATA_SETS)->ds_transfer_row(reader, reserved);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZR_ZRPROC_H */
