// Journals and the host's message texts.
//
// Every journal of the stand-in writes its lines to standard output (through C stdio, so
// they keep their order with the engine's own printf output). A journal made without an
// output extension still formats and looks up message texts, which is what
// zrux_exception_handler makes one for.
#include <zr/zrconio.h>
#include <zr/zrhostproc.h>

#include <cstdio>
#include <map>
#include <shared_mutex>
#include <type_traits>

#include "host_internal.h"

namespace zr::host {

namespace {

struct Journal : ZRJournal {
  std::string name;
  bool is_default = false;                   // the process's stdout journal: never freed
  const ZRCONIOInterface* console = nullptr;  // the output extension's lines, when one was given
};

// Journals made on the console extension. Their makers hand them to a thread for its whole
// life and may never destroy them, so the host keeps hold of them until they are destroyed.
struct Console_Journals {
  std::mutex mutex;
  std::vector<Journal*> journals;
};
Console_Journals& console_journals() {
  static Console_Journals* journals = new Console_Journals;
  return *journals;
}

// Host message texts by full 32-bit id.
struct Messages {
  std::shared_mutex mutex;
  std::map<uint32_t, std::string> texts;
};
Messages& messages() {
  static Messages* m = [] {
    auto* r = new Messages;
    auto put = [r](uint32_t code, const char* text) {
      r->texts[code + ZR_EXCEPTION_MESSAGE_BASE] = text;  // 32-bit wrap
    };
    put(ZR_EXC_CONTROL_BREAK, "Control break");
    put(ZR_EXC_ABORT, "Abort requested");
    put(ZR_EXC_ASSERTION, "Assertion failed");
    put(ZR_EXC_ERROR_LOGGED, "Error logged");
    put(ZR_EXC_OUT_OF_MEMORY, "Out of memory");
    put(0xE0000001u, "Math domain error");
    put(0xC0000091u, "Floating-point overflow");
    // Messages of the settings access, and the store's own statuses when they are issued.
    r->texts[0x8C7FE864u] = "The value '%.*S' of setting %.*S is not a whole number from %d to %d.";
    r->texts[0x8C7FE865u] = "The value '%.*S' of setting %.*S is not one of its keywords.";
    r->texts[0x8C7FE866u] = "The limit set by %.*S has been reached.";
    // Messages of the engine's random-number generator.
    r->texts[0x8C7FE80Au] =
        "The seed %d is a multiple of 8192; the Mersenne Twister is seeded by the 2002 method.";
    r->texts[0x8C7FE814u] =
        "The random-number method is not provided; the Mersenne Twister is seeded by the 2002 "
        "method.";
    r->texts[0x8C7FE815u] =
        "The processor's hardware random-number generator is not available; the Mersenne "
        "Twister is seeded by the 2002 method.";
    r->texts[0x8C7FE816u] = "The processor's hardware random-number generator is used.";
    r->texts[0x8C7FE81Eu] = "The random-number seed %d (hexadecimal %x) was chosen automatically.";
    r->texts[static_cast<uint32_t>(ZR_E_ABSENT)] = "The setting is not set.";
    r->texts[static_cast<uint32_t>(ZR_E_NOTSET)] = "The setting holds a value of another type.";
    r->texts[static_cast<uint32_t>(ZR_E_WRONGTYPE)] = "The setting holds a value of another type.";
    return r;
  }();
  return *m;
}

// Made before the program starts, with no memory of its own: the run's last flush, with every
// result in place, must not fail for want of a lock. Its destructor does nothing, so a thread
// that writes while the program ends still finds it.
constinit std::mutex g_output_mutex;
static_assert(std::is_trivially_destructible_v<std::mutex>);

std::mutex& output_mutex() {
  return g_output_mutex;
}

void write_line(const Journal* journal, std::u16string_view line) {
  if (journal->console != nullptr) {
    journal->console->zrconioWriteLine(line.data(), static_cast<int32_t>(line.size()));
  } else {
    detail::console_write_line(line);
  }
}

const char16_t* prefix_of(int32_t type) {
  switch (type) {
    case ZR_JOURNAL_WARNING:
      return u"WARNING: ";
    case ZR_JOURNAL_ERROR:
      return u"ERROR: ";
    default:
      return u"";
  }
}

// Copies text into a 16-bit buffer of capacity characters, cut at capacity - 1, with a NUL.
ZRStatus put_bounded(std::u16string_view text, char16_t* buffer, int32_t capacity,
                     int32_t* length) {
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || capacity <= 0) return ZR_E_INVALID;
  size_t n = text.size();
  if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
  text.copy(buffer, n);
  buffer[n] = u'\0';
  if (length != nullptr) *length = static_cast<int32_t>(n);
  return ZR_OK;
}

ZRStatus journal_destroy(ZRJournal* journal) {
  if (journal == nullptr) return ZR_E_INVALID;
  auto* j = static_cast<Journal*>(journal);
  if (j->is_default) return ZR_OK;
  if (j->console != nullptr) {
    Console_Journals& c = console_journals();
    std::lock_guard lock(c.mutex);
    std::erase(c.journals, j);
  }
  delete j;
  return ZR_OK;
}

ZRStatus journal_flush(ZRJournal* journal) {
  auto* j = static_cast<Journal*>(journal);
  if (j != nullptr && j->console != nullptr) return j->console->zrconioFlush();
  detail::console_flush();
  return ZR_OK;
}

ZRStatus journal_format(ZRJournal*, const char16_t* format, int32_t, char16_t* buffer,
                        int32_t capacity, int32_t* length, va_list args) {
  std::u16string text;
  detail::format16(text, format, args);
  return put_bounded(text, buffer, capacity, length);
}

// count > 0: count characters taken literally; count == 0: text is a format for args (an
// empty text writes an empty line); count < 0: a NUL-terminated text taken literally.
ZRStatus journal_write(ZRJournal* journal, int32_t type, const char16_t* text, int32_t count,
                       va_list args) {
  std::u16string line = prefix_of(type);
  if (text != nullptr) {
    if (count > 0) {
      line.append(text, static_cast<size_t>(count));
    } else if (count == 0) {
      detail::format16(line, text, args);
    } else {
      line.append(text);
    }
  }
  write_line(static_cast<Journal*>(journal), line);
  return ZR_OK;
}

bool message_format(uint32_t id, std::u16string& out, va_list args) {
  std::string text;
  // Host texts first; the engine's numbered messages come from its catalog module.
  if (!message_text(id, &text)) return catalog_format(id, out, args) == ZR_OK;
  std::u16string format = utf8_to_utf16(text);
  detail::format16(out, format.c_str(), args);
  return true;
}

ZRStatus journal_get_message(ZRJournal*, uint32_t message_id, char16_t* buffer, int32_t capacity,
                             int32_t* length, va_list args) {
  std::u16string text;
  if (!message_format(message_id, text, args)) {
    put_bounded(u"", buffer, capacity, length);
    return ZR_E_NOTFOUND;
  }
  return put_bounded(text, buffer, capacity, length);
}

// Severity 3 is written as a warning, 4 as an error, anything else as plain text.
ZRStatus journal_issue(ZRJournal* journal, int32_t severity, uint32_t message_id, va_list args) {
  std::u16string line = prefix_of(severity);
  if (!message_format(message_id, line, args)) return ZR_E_NOTFOUND;
  write_line(static_cast<Journal*>(journal), line);
  return ZR_OK;
}

const ZRJournalOps kOps = {journal_destroy, journal_flush,       journal_format,
                           journal_write,   journal_get_message, journal_issue};

}  // namespace

ZRJournal* stdout_journal() {
  static Journal* j = [] {
    auto* d = new Journal;
    d->ops = &kOps;
    d->name = "stdout";
    d->is_default = true;
    return d;
  }();
  return j;
}

void register_message(uint32_t id, std::string_view text) {
  auto& m = messages();
  std::unique_lock lock(m.mutex);
  m.texts[id] = std::string(text);
}

bool message_text(uint32_t id, std::string* text) {
  auto& m = messages();
  std::shared_lock lock(m.mutex);
  auto it = m.texts.find(id);
  if (it == m.texts.end()) return false;
  if (text != nullptr) *text = it->second;
  return true;
}

namespace detail {

void console_write_line(std::u16string_view line) {
  std::string text = utf16_to_utf8(line);
  text.push_back('\n');
  std::lock_guard lock(output_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void console_flush() {
  std::lock_guard lock(output_mutex());
  std::fflush(stdout);
}

// A journal on any other output, or none, writes to standard output as the default one does.
ZRJournal* journal_create(ZRHandle*, const ZRJournalAttributes* attributes, int32_t,
                          const char* name) {
  const ZRCONIOInterface* console = nullptr;
  if (attributes != nullptr && registered_interface(attributes->output) == console_interface()) {
    console = console_interface();
  }
  auto* j = new (std::nothrow) Journal;
  if (j == nullptr) {
    // The caller knows only that it has no journal; this says why.
    std::fprintf(stderr, "zr: no memory for the journal '%s'\n", name != nullptr ? name : "");
    return nullptr;
  }
  j->ops = &kOps;
  if (name != nullptr) j->name = name;
  j->console = console;
  if (console != nullptr) {
    Console_Journals& c = console_journals();
    std::lock_guard lock(c.mutex);
    c.journals.push_back(j);
  }
  return j;
}

}  // namespace detail
}  // namespace zr::host
