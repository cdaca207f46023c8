// The host's own API: what the zr program and the tests use to run modules.
// Modules never include this; they see the host only through zr.h.
#ifndef ZR_HOST_H
#define ZR_HOST_H

#include <zr/zr.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zr::host {

// The process-wide host table, made on first use. The calling thread is not adopted.
ZRHandle* handle();

// Makes the calling (non-host) thread a host thread with this name, so zrGetThreadHandle
// answers for it. Returns the thread object; release() ends the adoption.
ZRThread* adopt_current_thread(const char* name);
void release_current_thread();

// Runs fn as one host call on the calling thread: an exception that no handler resumed ends
// the call, and the call returns that exception's code (0 when fn returned normally).
int32_t call(const std::function<void()>& fn);

// Extensions built into the host, found by name (case-insensitive) by zrLoadExtension.
struct ExtensionEntry {
  const char* name;
  const void* (*open)();   // the extension's function table, or NULL when it cannot start
  void (*close)();         // called when the last load is released; may be NULL
};
void register_extension(const ExtensionEntry& entry);

// Loaded module images. modpath is searched for lib<name>.so; the module's zrextent export
// receives the host table. Returns NULL with a message in error on failure.
struct Module;
void set_module_path(const std::string& dir);
Module* load_module(const std::string& name, std::string* error);
void* module_symbol(Module* module, const char* symbol);

// Settings store (the same store zrNameValue* reads). Names are case-insensitive.
void set_setting_int(std::string_view name, int64_t value);
void set_setting_text(std::string_view name, std::u16string_view value);
void clear_setting(std::string_view name);
// Makes the store refuse values of a type for a name, as a store holding another type would.
void refuse_setting_type(std::string_view name, int32_t type);

// The default journal writes to standard output with "WARNING: " and "ERROR: " prefixes.
ZRJournal* stdout_journal();

// Message texts of the host (ids are full 32-bit message ids). Used by journals' GetMessage.
void register_message(uint32_t id, std::string_view text);
bool message_text(uint32_t id, std::string* text);

// Test hooks: a fixed local time and counter for the clock service; nullptr restores.
struct FakeClock {
  uint16_t hour, minute, second, millisecond;
  uint32_t counter_low, counter_high, ticks_per_second;
};
void set_fake_clock(const FakeClock* clock);

// Test hook: the processor record of system information tells hardware random numbers
// (flag 1) or not (0); -1 restores the processor's own answer.
void set_fake_hardware_random(int flag);

// Host name reported by system information.
void set_host_name(std::u16string_view name);

// Text conversion helpers of the whole host. Invalid UTF-8 and lone surrogates become U+FFFD;
// the checked form refuses a lone surrogate instead (false).
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
bool utf16_to_utf8_checked(std::u16string_view text, std::string* out);

// Names that reach SQL or a path: a letter or '_', then letters, digits and '_' (ASCII only),
// at most kMaxIdentifierLength characters.
constexpr size_t kMaxIdentifierLength = 128;
bool is_identifier_start(char c);
bool is_identifier_char(char c);
bool is_identifier(std::string_view name);
// Upper case of the ASCII letters; every other byte, UTF-8 sequences included, is kept.
std::string to_upper_ascii(std::string_view text);
void to_upper_ascii(char* text, size_t length);

// The encoding of the process's locale (LC_ALL, LC_CTYPE, LANG), as an encoding id:
// ZR_ENCODING_UTF8 for UTF-8 and for the plain C/POSIX locale (ASCII, which UTF-8 contains),
// ZR_ENCODING_LATIN1 for Latin-1, -1 for an encoding the host cannot convert. codeset, when
// given, receives the locale's name for its encoding.
int32_t locale_encoding(std::string* codeset = nullptr);

// Bytes that all memory pools hold from the system (mappings and large blocks) right now.
uint64_t pool_bytes_held();

// The fault-injection build counts every allocation of a run once armed: the host's pools and
// step memory, SQLite's memory and, in zr, every operator new. BELU_FAIL_ALLOCATION=N fails
// the N-th (BELU_FAIL_ALLOCATION_MODE=persistent: the N-th and every one after it), and
// BELU_COUNT_ALLOCATIONS=1 prints the count on standard error at exit, so that a test can fail
// each allocation of a run in turn. Elsewhere nothing is counted and nothing fails.
void arm_allocation_faults();
// Counts one allocation; true when it is to fail.
bool allocation_fails();
// How many allocations were counted so far.
uint64_t allocations_counted();
// zr's operator new in the test build: a block of the run, counted, or NULL when the hook
// fails it; inside an LP solver call whose reserve was given back, the block is served from
// what the reserve and the blocks freed since hold (the LP solver extension's clp_call.h).
// BELU_FAIL_ALLOCATION_SCOPE=solver counts and fails only C++ allocations inside solver calls
// (persistent: to the end of that call). BELU_COUNT_ALLOCATIONS=1 also prints the solver's
// calls, their allocations and the largest share of its reserve that one call held.
void* counted_malloc(std::size_t bytes, std::size_t alignment);
void counted_free(void* block);
// The LP solver extension marks each call into the solver on the calling thread (what it does
// and the bytes of its reserve), and says when it gave them back. false: the test build fails
// the reserve (with BELU_FAIL_ALLOCATION_SCOPE=solver, it is the call's first allocation), and
// the call does not start. A reserve given back is given with the bytes it held then (a solve's
// is smaller past presolve).
bool solver_call_begins(const char* what, uint64_t reserve_bytes);
void solver_reserve_given_back(uint64_t reserve_bytes);
void solver_call_ends();

}  // namespace zr::host

#endif
