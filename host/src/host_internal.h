// What the host's own source files share: the objects behind the opaque handles of zr.h and
// the functions that fill the host table. Nothing here is seen by modules.
#ifndef ZRHOST_HOST_INTERNAL_H
#define ZRHOST_HOST_INTERNAL_H

#include <zr/host.h>
#include <zr/zr.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// One pushed exception handler. The token is a serial number of its thread, so a stale
// token can never pop the wrong entry.
struct Handler_Entry {
  ZRExceptionHandler handler;
  void* data;
  uintptr_t token;
};

// A host thread: one made by zrThreadCreate, one adopted by adopt_current_thread, or the
// default thread object of the table.
struct ZRThreadS {
  std::string name;
  std::atomic<uint32_t> state{0};
  std::atomic<int32_t> status{0};  // pending host status; ZR_THREAD_STATUS_ABORT = 1
  bool adopted = false;
  bool is_default = false;

  std::mutex mutex;  // guards handlers, locals and next_token
  std::vector<Handler_Entry> handlers;
  uintptr_t next_token = 1;
  std::unordered_map<ZRTLSKey, void*> locals;

  // Only for threads made by zrThreadCreate.
  std::thread thread;
  ZRThreadFunction function = nullptr;
  void* argument = nullptr;
  ZREvent* exit_event = nullptr;
  bool destroy_at_exit = false;  // destroyed from its own function
};

// An exception object lives on the stack of zrExceptionRaise while handlers run.
struct ZRExceptionS {
  int32_t code;
  std::vector<std::string> pieces;  // one per line of the raised text
};

namespace zr::host::detail {

// ---- threads, handlers, locals (thread.cpp)
ZRThread* current_thread();  // NULL for a thread the host does not know
ZRThread* default_thread();
// The thread whose status zrSystemControl reads and sets: the current one or the default.
ZRThread* status_thread();

ZRThread* thread_create(ZRHandle* h, const ZRThreadAttributes* attributes, ZRJournal* journal,
                        const char* name);
ZRStatus thread_destroy(ZRThread* thread);
ZRThread* get_thread_handle(ZRHandle* h);
const char* thread_get_name(ZRThread* thread);
uint32_t thread_get_state(ZRThread* thread);
ZRHandlerToken thread_push_handler(ZRThread* thread, ZRExceptionHandler handler, void* data,
                                   int32_t reserved);
void thread_pop_handler(ZRThread* thread, ZRHandlerToken token);
ZRStatus thread_set_local(ZRThread* thread, ZRTLSKey key, void* value);
ZRStatus thread_get_local(ZRThread* thread, ZRTLSKey key, void** value);
ZRStatus thread_wait(ZRThread* thread, int32_t count, ZREvent** events, int32_t* posted,
                     uint8_t wait_all, int32_t milliseconds);
ZRStatus thread_poll(ZRThread* thread, const void* request);
ZRStatus tls_create(ZRHandle* h, ZRTLSKey* key, int32_t reserved1, int32_t reserved2);
ZRStatus tls_destroy(ZRHandle* h, ZRTLSKey key);

// ---- exceptions (exception.cpp)
[[noreturn]] void exception_raise(ZRHandle* h, int32_t code, const char* text);
[[noreturn]] void exception_resume(ZRException* exception, void* resume_point);
int32_t exception_code(ZRException* exception);
// The code of the last exception raised on the calling thread (0 when none).
int32_t last_raised_code();
ZRStatus exception_text(ZRException* exception, ZRExceptionTextSink sink, void* state);

// ---- events and locks (sync.cpp)
ZREvent* event_create(ZRHandle* h, const void* attributes, int32_t reserved, const char* name);
ZRStatus event_post(ZREvent* event);
ZRStatus event_reset(ZREvent* event);
ZRStatus event_destroy(ZREvent* event);
// Waits until all (or any) of the events are posted or the time-out passes; counts posted.
int32_t events_wait(int32_t count, ZREvent** events, bool wait_all, int32_t milliseconds);
ZRLock* lock_create(ZRHandle* h, const void* attributes, int32_t reserved, const char* name);
ZRStatus lock_acquire(ZRLock* lock, int32_t exclusive, int32_t wait);
ZRStatus lock_release(ZRLock* lock);
ZRStatus lock_destroy(ZRLock* lock);

// ---- pools (pool.cpp)
ZRPool* pool_create(ZRHandle* h, const void* attributes, void* error, const char* name);
void* pool_alloc(ZRPool* pool, uint64_t size, uint32_t flags);
void pool_free(ZRPool* pool, void* block);
void pool_destroy(ZRPool* pool);

// ---- extensions (extension.cpp)
ZRExtension* load_extension(ZRHandle* h, const char16_t* name, int32_t length, int32_t reserved);
ZRStatus extension_release(ZRExtension* extension);
const void* extension_interface(ZRExtension* extension);
// The interface of object when it is a loaded extension of the registry, else NULL. Safe for
// any address: object is compared, never read.
const void* registered_interface(const void* object);
// The loaded extension whose interface is table, else NULL; it needs no memory, so that the
// last release of a run always finds it.
ZRExtension* extension_of_interface(const void* table);

// ---- settings (settings.cpp)
int32_t name_value_exists(ZRHandle* h, const char16_t* name, int32_t length);
ZRStatus name_value_get(ZRHandle* h, const char16_t* name, int32_t length, int32_t type,
                        void* value, int64_t* bytes);
ZRStatus name_value_set(ZRHandle* h, const char16_t* name, int32_t length, int32_t scope,
                        int32_t type, const void* value, int64_t bytes, int32_t reserved1,
                        int32_t reserved2);

// ---- journals (journal.cpp, format.cpp) and the console (ext/zrconio)
// A journal made with the console extension as its output writes through it; any other output
// (such as a procedure's I/O handle) leaves the journal writing to standard output.
ZRJournal* journal_create(ZRHandle* h, const ZRJournalAttributes* attributes, int32_t reserved,
                          const char* name);
// One line (a newline is added) to standard output, in order with every other journal line.
void console_write_line(std::u16string_view line);
void console_flush();
const struct ZRCONIOInterface* console_interface();
// Appends the formatted text to out (no bound). args is consumed.
void format16(std::u16string& out, const char16_t* format, va_list args);

// ---- services (nls.cpp, clock.cpp, system.cpp)
const ZRNLSService* nls_service();
const ZRClockService* clock_service();
ZRStatus system_control(int32_t operation, intptr_t argument, uint32_t flags);
uint32_t fold_char(uint32_t code_point, int32_t to_upper);

// ---- text helpers (text.cpp)
// The UTF-8 sequence at s[i]: its length, 0 when it is not valid; the code point in *cp.
size_t utf8_decode_at(const unsigned char* s, size_t n, size_t i, uint32_t* cp);
// Writes the code point's 1 to 4 UTF-8 bytes; returns how many.
size_t utf8_encode(uint32_t cp, char* out);
// The character at s[i]: a surrogate pair as one code point (2 units), anything else as its
// own unit (a lone surrogate comes back as itself, for the caller to judge).
size_t utf16_decode_at(const char16_t* s, size_t n, size_t i, uint32_t* cp);
// Writes the code point's 1 or 2 UTF-16 units; returns how many.
size_t utf16_encode(uint32_t cp, char16_t* out);
// 8-bit text from a module: UTF-8 where it is valid, each other byte as Latin-1.
void append_8bit(std::u16string& out, const char* text, size_t bytes);
// A 16-bit name of the interface: length characters, or up to the NUL when length < 0.
std::u16string_view name_view(const char16_t* name, int32_t length);
// Upper-cases a name for case-insensitive lookups.
std::u16string fold_name(std::u16string_view name);

// ---- module images (module.cpp)
// The file a loaded module image came from.
const std::string& module_path(const Module* module);
// Where the process runs under a limit of address space (ulimit -v): "in the address space that
// the limit of N KB (ulimit -v) leaves"; empty without one.
std::string address_space_limit_words();

}  // namespace zr::host::detail

#endif
