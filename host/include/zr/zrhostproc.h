// The host's own API for running statements and for the catalog message service: what the
// zr program and the tests use. Modules never include this.
#ifndef ZR_ZRHOSTPROC_H
#define ZR_ZRHOSTPROC_H

#include <zr/zr.h>
#include <zr/zrproc.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace zr::host {

// A data library: NAME in "NAME.member" stands for this folder. Names are case-insensitive.
void set_library(std::string_view name, std::string_view folder);

// The text the procedures see as the host's DEBUG option.
void set_debug_option(std::string_view text);

// Makes the N-th call (from 1) of a service fail, from now on counted over the whole process.
// request is "SERVICE" or "SERVICE:N". False with a reason when the service is not one that can
// be made to fail.
bool set_failure(std::string_view request, std::string* error);

// Runs one statement (its text without the ending ';'): binds the procedure module named by
// its first word, runs the statement handler as one step and returns the step's return code.
// procedure receives the procedure name as written (upper-cased).
int32_t run_statement(std::string_view text, std::string* procedure);

// Parses text with a grammar as a procedure's statement handler would, inside a step of its
// own, and hands the parse status and result to inspect before the step's memory goes.
int32_t parse_statement_text(
    Grammar_Descriptor* grammar, std::string_view text, int32_t trace,
    const std::function<void(int32_t status, const MCN_Parse_Result* result)>& inspect);

// The catalog message service: formats message id (a group base plus the message number) from
// the group's catalog module with args, one per letter of the message's signature. ZR_OK;
// ZR_E_NOTFOUND when the id belongs to no catalog group; the catalog's status (such as
// 0x803FC0DD) when the catalog has no such message or cannot be loaded.
ZRStatus catalog_format(uint32_t id, std::u16string& out, va_list args);

// The same with the arguments given directly.
ZRStatus catalog_format_v(uint32_t id, std::u16string* out, ...);

}  // namespace zr::host

#endif
