// Failed checks and guarded blocks.
#include "base/exception.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/thread_context.h"

extern "C" {

void base_raise(int32_t code, const char* text) {
  ZRHandle* h = zrGetHandle();
  if (h != nullptr) h->zrExceptionRaise(h, code, text);
  // The host delivers to a handler that resumes or ends the host call; it never returns.
  throw zr::Unwind{code};
}

void base_assert(int condition, const char* expression, const char* module, int line,
                 const char* message) {
  if (condition != 0) return;
  const bool held = base_errors_held();
  if (!held)
    base_print("ERROR: Assertion failed: %s, file %s, line %d\n", expression, module, line);
  if (message != nullptr && !held) {
    // The message may carry outside text (a data path, a table name): it is printed and
    // recorded as text, never used as a format.
    base_print("%s\n", message);
    if (base_get_thread_local() != nullptr) base_add_error_text(message);
  }
  base_flush_output();
  // The exception's text: what failed and where, then the message on its own line.
  char text[sizeof(Exception_Frame::exception_text)];
  std::snprintf(text, sizeof(text), "Assertion failed: %s, file %s, line %d%s%s", expression,
                module, line, message ? "\n" : "", message ? message : "");
  base_raise(ZR_EXC_ASSERTION, text);
}

int base_exception_handler(ZRException* exception, void* /*data*/, int32_t code) {
  char text[1024];
  size_t length = 0;
  get_exception_text(exception, 16, text, sizeof(text) - 1, &length, "\n", 1);
  text[length] = '\0';
  base_print("ERROR: ZRUX Base Exception Handler: ZRTException code = %d\n", code);
  base_print("\n%s\n\n", text);
  set_thread_status(ZR_THREAD_STATUS_ABORT);
  return 1;
}

void get_exception_text(ZRException* exception, int lines, char* buffer, size_t capacity,
                        size_t* length, const char* separator, size_t separator_length) {
  Exception_Text_State state{};
  state.position = buffer;
  state.remaining = capacity;
  if (separator != nullptr && separator_length != 0) {
    state.separator = separator;
    state.separator_length = separator_length;
  }
  state.limit = lines != 0 ? lines + 1 : 0;
  ZRHandle* h = zrGetHandle();
  if (exception != nullptr && h != nullptr && h->zrClockService != nullptr)
    h->zrClockService->exception_text(exception, exception_text_sink, &state);
  if (length != nullptr) *length = capacity - state.remaining;
}

int exception_text_sink(const char* piece, void* state_ptr) {
  auto* state = static_cast<Exception_Text_State*>(state_ptr);
  if (piece == nullptr || piece[0] == '\0' || state->remaining == 0) return 0;
  if (state->limit != 0 && state->pieces >= state->limit) return 0;
  if (state->started) {
    if (state->separator != nullptr) {
      const size_t n = std::min(state->separator_length, state->remaining);
      std::memcpy(state->position, state->separator, n);
      state->position += n;
      state->remaining -= n;
      if (state->remaining == 0) return 0;
    }
  } else {
    state->started = 1;
  }
  const size_t n = std::min(std::strlen(piece), state->remaining);
  std::memcpy(state->position, piece, n);
  state->position += n;
  state->remaining -= n;
  state->pieces += 1;
  return 0;
}

int zrux_exception_handler(ZRException* exception, void* data, int32_t code) {
  auto* frame = static_cast<Exception_Frame*>(data);
  size_t length = 0;
  get_exception_text(exception, 16, frame->exception_text, sizeof(frame->exception_text) - 1,
                     &length, "\n", 1);
  frame->exception_text[length] = '\0';
  frame->code = code;
  if (code == ZR_EXC_CONTROL_BREAK) {
    base_print("\nERROR: ZRTException code = %d (Control break)\n%s\n\n", code,
               frame->exception_text);
    set_thread_status(ZR_THREAD_STATUS_ABORT);
  }
  ZRHandle* h = zrGetHandle();
  ZRJournalAttributes attributes{};
  ZRJournal* journal = h->zrJournalCreate(h, &attributes, 0, "zrux_exception_handler");
  if (journal != nullptr) {
    char16_t message[512] = {};
    int32_t message_length = 0;
    const uint32_t id = static_cast<uint32_t>(code) + ZR_EXCEPTION_MESSAGE_BASE;
    if (journal_get_message_text(journal, id, message, 511, &message_length) == ZR_OK) {
      const size_t n = std::min<size_t>(message_length, sizeof(frame->code_text) - 1);
      base_from_wide(message, n, frame->code_text);
    }
    journal->ops->zrJournalDestroy(journal);
  }
  h->zrExceptionResume(exception, frame->resume_point);
  return 2;
}

}  // extern "C"

Guarded_Block::Guarded_Block() : frame_{}, token_(nullptr) {
  ZRHandle* h = zrGetHandle();
  frame_.resume_point = &frame_;
  // The handler goes on this thread's own frames only. A thread the host does not know has
  // none (a raise there never reaches a handler), and another thread's frames, the default
  // thread's included, are not this block's to stand on.
  thread_ = h->zrGetThreadHandle(h);
  if (thread_ != nullptr)
    token_ = h->zrThreadPushHandler(thread_, zrux_exception_handler, &frame_, 0);
}

Guarded_Block::~Guarded_Block() {
  if (thread_ != nullptr) zrGetHandle()->zrThreadPopHandler(thread_, token_);
}

bool Guarded_Block::ran_out_of_memory() {
  try {
    base_out_of_memory();
  } catch (zr::Resume& resume) {
    return resumed(resume);
  } catch (zr::Unwind& unwind) {
    return unwound(unwind);
  } catch (const std::bad_alloc&) {
    // Not even the report found memory: the block ends as running out ends it.
    frame_.code = ZR_EXC_OUT_OF_MEMORY;
  }
  return false;
}

namespace {

// text on one line, without the line breaks and blanks it ends with.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::string Guarded_Block::failure_line() const {
  return one_line(frame_.exception_text);
}

std::string Guarded_Block::failure_message() const {
  std::string text = frame_.exception_text;
  const size_t what = text.find('\n');
  if (frame_.code == ZR_EXC_ASSERTION && what != std::string::npos) text.erase(0, what + 1);
  return one_line(std::move(text));
}

void Guarded_Block::report() const {
  (void)get_thread_status();
  base_print("\nERROR: ZRTException code = %d (%s)\n%s\n\n", frame_.code, frame_.code_text,
             frame_.exception_text);
}
