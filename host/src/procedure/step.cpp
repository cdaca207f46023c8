// Procedure steps: binding a procedure module, the procedure host vector and one step's
// life. A step owns everything the host makes for it (memory, parse results, data sets, I/O
// handles, journals and extension loads made through the module's host table) and releases
// what the handler left behind when the step ends, on every road.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "procedure_internal.h"

namespace zr::host::procedure {

namespace {

// ---- process-wide settings of the statement runner
struct Settings {
  std::mutex mutex;
  std::string debug;
  bool debug_given = false;
  std::map<std::string, int64_t> fail_at;  // service -> call number that fails
  std::map<std::string, int64_t> calls;    // service -> calls so far
};
Settings& settings() {
  static Settings* s = new Settings;
  return *s;
}

// Services that --fail can reach, by the name the user writes.
constexpr const char* kFailableServices[] = {
    "mcn_step_alloc",   "mcn_alloc",       "mcn_make_callback",   "mcn_create_io_handle",
    "zrJournalCreate",  "zrLoadExtension", "mcn_ds_var_count",    "mcn_ds_validate",
    "mcn_ds_attribute", "mcn_ds_read",     "mcn_ds_reader_create"};

// ---- the step
struct Journal_Proxy;

struct Step {
  std::string statement;
  std::vector<void*> memory;  // step memory and mcn_alloc blocks not yet freed
  std::set<void*> general;    // the mcn_alloc blocks among them
  std::vector<MCN_IO_Handle*> io_handles;
  std::vector<Journal_Proxy*> journals;
  std::vector<ZRExtension*> extensions;
  bool completed = false;
};
thread_local Step* t_step = nullptr;

Step& step() {
  // Services are only reachable from a running handler; a call outside one is a host bug.
  if (t_step == nullptr) {
    std::fputs("zr: a procedure service was called outside a step\n", stderr);
    std::abort();
  }
  return *t_step;
}

void* allocate(size_t bytes) {
#ifdef BELU_FAULT_INJECTION
  if (zr::host::allocation_fails()) return nullptr;
#endif
  void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (block != nullptr) step().memory.push_back(block);
  return block;
}

void release(void* block) {
  Step& s = step();
  auto it = std::find(s.memory.begin(), s.memory.end(), block);
  if (it == s.memory.end()) return;
  s.memory.erase(it);
  s.general.erase(block);
  std::free(block);
}

// ---- journals made through a procedure module's table: a proxy, so the step knows which
// ones the handler did not destroy.
struct Journal_Proxy : ZRJournal {
  ZRJournal* inner;
};

ZRStatus proxy_destroy(ZRJournal* journal) {
  auto* p = static_cast<Journal_Proxy*>(journal);
  ZRStatus status = p->inner->ops->zrJournalDestroy(p->inner);
  if (t_step != nullptr) std::erase(t_step->journals, p);
  delete p;
  return status;
}
ZRStatus proxy_flush(ZRJournal* journal) {
  ZRJournal* inner = static_cast<Journal_Proxy*>(journal)->inner;
  return inner->ops->zrJournalFlush(inner);
}
ZRStatus proxy_format(ZRJournal* journal, const char16_t* format, int32_t reserved,
                      char16_t* buffer, int32_t capacity, int32_t* length, va_list args) {
  ZRJournal* inner = static_cast<Journal_Proxy*>(journal)->inner;
  return inner->ops->zrJournalFormat(inner, format, reserved, buffer, capacity, length, args);
}
ZRStatus proxy_write(ZRJournal* journal, int32_t type, const char16_t* text, int32_t count,
                     va_list args) {
  ZRJournal* inner = static_cast<Journal_Proxy*>(journal)->inner;
  return inner->ops->zrJournalWrite(inner, type, text, count, args);
}
ZRStatus proxy_get_message(ZRJournal* journal, uint32_t id, char16_t* buffer, int32_t capacity,
                           int32_t* length, va_list args) {
  ZRJournal* inner = static_cast<Journal_Proxy*>(journal)->inner;
  return inner->ops->zrJournalGetMessage(inner, id, buffer, capacity, length, args);
}
ZRStatus proxy_issue(ZRJournal* journal, int32_t severity, uint32_t id, va_list args) {
  ZRJournal* inner = static_cast<Journal_Proxy*>(journal)->inner;
  return inner->ops->zrJournalIssue(inner, severity, id, args);
}
const ZRJournalOps kProxyOps = {proxy_destroy, proxy_flush,       proxy_format,
                                proxy_write,   proxy_get_message, proxy_issue};

ZRJournal* module_journal_create(ZRHandle*, const ZRJournalAttributes* attributes, int32_t reserved,
                                 const char* name) {
  if (injected_failure("zrJournalCreate")) return nullptr;
  ZRHandle* h = zr::host::handle();
  ZRJournal* inner = h->zrJournalCreate(h, attributes, reserved, name);
  if (inner == nullptr) return nullptr;
  auto* proxy = new (std::nothrow) Journal_Proxy;
  if (proxy != nullptr) {
    proxy->ops = &kProxyOps;
    proxy->inner = inner;
    try {
      if (t_step != nullptr) t_step->journals.push_back(proxy);
      return proxy;
    } catch (const std::bad_alloc&) {
      delete proxy;
    }
  }
  // As the host's own journal says a shortage: the module is told only that it has none.
  inner->ops->zrJournalDestroy(inner);
  std::fprintf(stderr, "zr: no memory for the journal '%s'\n", name != nullptr ? name : "");
  return nullptr;
}

ZRExtension* module_load_extension(ZRHandle*, const char16_t* name, int32_t length,
                                   int32_t reserved) {
  if (injected_failure("zrLoadExtension")) return nullptr;
  ZRHandle* h = zr::host::handle();
  ZRExtension* extension = h->zrLoadExtension(h, name, length, reserved);
  if (extension != nullptr && t_step != nullptr) t_step->extensions.push_back(extension);
  return extension;
}

ZRStatus module_extension_release(ZRExtension* extension) {
  if (t_step != nullptr) {
    auto it = std::find(t_step->extensions.begin(), t_step->extensions.end(), extension);
    if (it != t_step->extensions.end()) t_step->extensions.erase(it);
  }
  return zr::host::handle()->zrExtensionRelease(extension);
}

// The host table a procedure module receives: the host's, with journals and extension loads
// followed by the step.
ZRHandle* module_table() {
  static ZRHandleS table = [] {
    ZRHandleS t = *zr::host::handle();
    t.zrJournalCreate = module_journal_create;
    t.zrLoadExtension = module_load_extension;
    t.zrExtensionRelease = module_extension_release;
    return t;
  }();
  return &table;
}

// ---- I/O handles: the journal output of a procedure. Journals of this host all write to
// standard output, so the handle only has to exist and be destroyed.
struct IO_Handle : MCN_IO_Handle {};

void io_destroy(MCN_IO_Handle* handle) {
  if (t_step != nullptr) std::erase(t_step->io_handles, handle);
  delete static_cast<IO_Handle*>(handle);
}

// ---- the services of the vector
void* svc_step_alloc(int64_t size, uint32_t) {
  if (injected_failure("mcn_step_alloc") || size < 0) return nullptr;
  return allocate(static_cast<size_t>(size));
}

void* svc_alloc(int64_t size, uint32_t) {
  if (injected_failure("mcn_alloc") || size < 0) return nullptr;
  void* block = allocate(static_cast<size_t>(size));
  if (block != nullptr) step().general.insert(block);
  return block;
}

void svc_free(void* block, int32_t, int32_t) {
  if (block != nullptr && step().general.count(block) != 0) release(block);
}

[[noreturn]] void svc_set_return_code(int32_t code, int32_t) {
  throw Step_End{code};
}

void svc_report_no_memory(int32_t) {
  write_line("ERROR: Out of memory.");
}

void svc_log_error(const char* text) {
  write_line(text != nullptr ? text : "");
}

void svc_issue_message(int32_t group, int32_t number) {
  if (group == 129 && number == 54) {
    write_line("ERROR: The statement parser is not ready.");
  } else {
    char line[96];
    std::snprintf(line, sizeof line, "ERROR: Host message %d-%d.", group, number);
    write_line(line);
  }
}

void svc_step_complete() {
  step().completed = true;
}

const char* svc_get_option(const char* name, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (name == nullptr || std::strcmp(name, "DEBUG") != 0) return nullptr;
  std::string text;
  {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    if (!s.debug_given) return nullptr;
    text = s.debug;
  }
  if (length != nullptr) *length = static_cast<int32_t>(text.size());
  return step_copy(text);
}

void svc_upcase(char* text, int32_t length) {
  if (length > 0) to_upper_ascii(text, static_cast<size_t>(length));
}

// The parser keeps everything it needs in the step, so preparing the state is bookkeeping.
int g_parse_handle_marker = 0;
void svc_parse_prepare(void*) {}
void svc_parse_attach(void*, void** input) {
  if (input != nullptr) *input = const_cast<char*>(step().statement.c_str());
}
void* svc_parse_handle(int32_t) {
  return &g_parse_handle_marker;
}
void svc_parse_mode(int32_t, int32_t) {}

struct Callback {
  void (*function)(void);
  void* module_data;
};
int32_t svc_make_callback(void (*function)(void), void** handle, void*, void* module_data) {
  if (handle == nullptr || injected_failure("mcn_make_callback")) return 1;
  auto* c = static_cast<Callback*>(step_memory(sizeof(Callback)));
  c->function = function;
  c->module_data = module_data;
  *handle = c;
  return 0;
}
void svc_parse_hook_1() {}
void svc_parse_hook_2() {}
void* svc_parse_token_source() {
  return &g_parse_handle_marker;
}

int32_t svc_parse_statement(Grammar_Descriptor* grammar, Parse_State* state, int32_t trace, int32_t,
                            int32_t, int32_t) {
  return parse_statement(grammar, state, trace);
}

MCN_IO_Handle* svc_create_io_handle(int32_t) {
  if (injected_failure("mcn_create_io_handle")) return nullptr;
  auto* h = new IO_Handle{};
  h->destroy = io_destroy;
  step().io_handles.push_back(h);
  return h;
}

const void* svc_journal_attributes(int32_t) {
  static const uint8_t block[128] = {};
  return block;
}

MCN_Host_Vector* vector() {
  static MCN_Host_Vector* v = [] {
    auto* r = new MCN_Host_Vector{};
    r->size = sizeof(MCN_Host_Vector);
    r->version = 1;
    r->host = module_table();
    r->step_alloc = svc_step_alloc;
    r->alloc = svc_alloc;
    r->free = svc_free;
    r->set_return_code = svc_set_return_code;
    r->report_no_memory = svc_report_no_memory;
    r->log_error = svc_log_error;
    r->issue_message = svc_issue_message;
    r->step_complete = svc_step_complete;
    r->get_option = svc_get_option;
    r->upcase = svc_upcase;
    r->parse_prepare = svc_parse_prepare;
    r->parse_attach = svc_parse_attach;
    r->parse_handle = svc_parse_handle;
    r->parse_mode = svc_parse_mode;
    r->make_callback = svc_make_callback;
    r->parse_hook_1 = svc_parse_hook_1;
    r->parse_hook_2 = svc_parse_hook_2;
    r->parse_token_source = svc_parse_token_source;
    r->parse_statement = svc_parse_statement;
    r->create_io_handle = svc_create_io_handle;
    r->journal_attributes = svc_journal_attributes;
    fill_data_set_services(r);
    return r;
  }();
  return v;
}

// Releases what the handler left: it ends its failure roads without tearing down.
void end_step(Step& s) {
  while (!s.journals.empty()) proxy_destroy(s.journals.back());
  while (!s.io_handles.empty()) io_destroy(s.io_handles.back());
  while (!s.extensions.empty()) module_extension_release(s.extensions.back());
  close_data_sets();
  for (void* block : s.memory) std::free(block);
  s.memory.clear();
  s.general.clear();
}

const Procedure_Descriptor* find_procedure(const QDX_Image_Information* image,
                                           const std::string& name) {
  if (image == nullptr ||
      std::memcmp(image->marker, MCN_IMAGE_MARKER, sizeof(MCN_IMAGE_MARKER)) != 0 ||
      image->stamp != MCN_IMAGE_STAMP || image->procedures == nullptr) {
    return nullptr;
  }
  std::string padded = name;
  padded.resize(8, ' ');
  for (auto p = image->procedures; *p != nullptr; ++p) {
    if (to_upper_ascii(std::string_view((*p)->name, 8)) == padded && (*p)->handler != nullptr)
      return *p;
  }
  return nullptr;
}

}  // namespace

void* step_memory(size_t bytes) {
  void* block = allocate(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

char* step_copy(std::string_view text) {
  char* copy = static_cast<char*>(step_memory(text.size() + 1));
  text.copy(copy, text.size());
  return copy;
}

void write_line(std::string_view text) {
  ZRJournal* j = zr::host::stdout_journal();
  std::u16string wide = zr::host::utf8_to_utf16(text);
  // A literal text (count < 0 would need a terminator; count 0 would read it as a format).
  auto write = [j](const char16_t* t, int32_t count, ...) {
    va_list args;
    va_start(args, count);
    j->ops->zrJournalWrite(j, ZR_JOURNAL_PLAIN, t, count, args);
    va_end(args);
  };
  if (wide.empty()) {
    write(u"", -1);
  } else {
    write(wide.c_str(), static_cast<int32_t>(wide.size()));
  }
}

const std::string& step_statement() {
  return step().statement;
}

bool injected_failure(std::string_view service) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  auto it = s.fail_at.find(std::string(service));
  if (it == s.fail_at.end()) return false;
  return ++s.calls[it->first] == it->second;
}

}  // namespace zr::host::procedure

namespace zr::host {

void set_debug_option(std::string_view text) {
  auto& s = procedure::settings();
  std::lock_guard lock(s.mutex);
  s.debug = std::string(text);
  s.debug_given = true;
}

bool set_failure(std::string_view request, std::string* error) {
  std::string_view name = request;
  int64_t n = 1;
  if (size_t colon = request.find(':'); colon != std::string_view::npos) {
    name = request.substr(0, colon);
    std::string count(request.substr(colon + 1));
    char* end = nullptr;
    n = std::strtoll(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || n < 1) {
      if (error != nullptr)
        *error = "the call number in '" + std::string(request) + "' is not a positive number";
      return false;
    }
  }
  for (const char* known : procedure::kFailableServices) {
    if (name == known) {
      auto& s = procedure::settings();
      std::lock_guard lock(s.mutex);
      s.fail_at[std::string(name)] = n;
      s.calls[std::string(name)] = 0;
      return true;
    }
  }
  if (error != nullptr)
    *error = "'" + std::string(name) + "' is not a service that can be made to fail";
  return false;
}

int32_t parse_statement_text(
    Grammar_Descriptor* grammar, std::string_view text, int32_t trace,
    const std::function<void(int32_t status, const MCN_Parse_Result* result)>& inspect) {
  using namespace procedure;
  Step s;
  s.statement = std::string(text);
  t_step = &s;
  Parse_State state{};
  int32_t status = parse_statement(grammar, &state, trace);
  inspect(status, state.result);
  end_step(s);
  t_step = nullptr;
  return status;
}

namespace {

// The return code of a step whose procedure ended without setting one.
constexpr int32_t kAbnormalEnd = 9999;

// "ERROR: Procedure NAME ended abnormally[: memory ran out.]", through the journal, or straight
// to standard output when the journal finds no memory for it: this line is what tells a run
// that ran short why its step failed.
void say_abnormal_end(std::string_view name, bool out_of_memory) {
  const char* why = out_of_memory ? ": memory ran out." : ".";
  try {
    procedure::write_line("ERROR: Procedure " + std::string(name) + " ended abnormally" + why);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stdout, "ERROR: Procedure %.*s ended abnormally%s\n",
                 static_cast<int>(name.size()), name.data(), why);
    std::fflush(stdout);
  }
}

int32_t run_named_statement(std::string_view text, const std::string& name) {
  using namespace procedure;
  if (name.empty()) {
    // Said from the stack when the journal finds no memory for it: the statement is at fault,
    // whatever memory is left.
    constexpr const char* kNoName = "ERROR: Statement does not begin with a procedure name.";
    try {
      write_line(kNoName);
    } catch (const std::bad_alloc&) {
      std::fflush(stdout);
      std::fprintf(stdout, "%s\n", kNoName);
      std::fflush(stdout);
    }
    return 1;
  }

  // The procedure's module has the procedure's name; only a plain word names one, so a name
  // cannot reach outside the module folder.
  std::string module_name = name;
  for (char& c : module_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string why;
  Module* module = is_identifier(name) ? load_module(module_name, &why) : nullptr;
  auto main = reinterpret_cast<MCN_Main>(module_symbol(module, "mcn_main"));
  const Procedure_Descriptor* descriptor =
      main != nullptr ? find_procedure(main(vector(), module), name) : nullptr;
  if (descriptor == nullptr) {
    if (!why.empty()) std::fprintf(stderr, "zr: %s\n", why.c_str());
    write_line("ERROR: Procedure " + name + " not found.");
    return 1;
  }

  Step s;
  s.statement = std::string(text) + ";";
  t_step = &s;
  int32_t code = 0;
  bool ended = false;
  int32_t host_code = zr::host::call([&] {
    try {
      descriptor->handler();
    } catch (const Step_End& e) {
      code = e.code;
      ended = true;
    }
  });
  if (!ended && host_code != 0) {
    // An exception of the host that nothing in the procedure handled.
    say_abnormal_end(name, host_code == ZR_EXC_OUT_OF_MEMORY);
    code = kAbnormalEnd;
  }
  end_step(s);
  t_step = nullptr;
  return code;
}

}  // namespace

int32_t run_statement(std::string_view text, std::string* procedure_name) {
  using namespace procedure;
  // The procedure name is the first word after blanks and comments.
  size_t start = 0;
  for (;;) {
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (text.substr(start, 2) != "/*") break;
    const size_t close = text.find("*/", start + 2);
    start = close == std::string_view::npos ? text.size() : close + 2;
  }
  // The whole first word, bytes of non-ASCII characters included, so that a name the host
  // cannot run is reported as it was written.
  size_t end = start;
  while (end < text.size() &&
         (is_identifier_char(text[end]) || static_cast<unsigned char>(text[end]) >= 0x80)) {
    ++end;
  }
  const std::string_view word = text.substr(start, end - start);
  // A name longer than a string holds in place takes memory too: one not copied for want of
  // it is said as written.
  std::string name;
  try {
    name = to_upper_ascii(word);
    if (procedure_name != nullptr) *procedure_name = name;
    return run_named_statement(text, name);
  } catch (const std::bad_alloc&) {
    // Memory ran out around the procedure: loading its module, or saying how it ended after
    // it ran short itself. The step still ends with its return code.
    if (name.empty()) {
      // The caller's string, when it has room, names the step all the same.
      if (procedure_name != nullptr && procedure_name->capacity() >= word.size()) {
        procedure_name->assign(word);
        for (char& c : *procedure_name)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      say_abnormal_end(word, true);
    } else {
      say_abnormal_end(name, true);
    }
    return kAbnormalEnd;
  }
}

}  // namespace zr::host
