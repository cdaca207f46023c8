// Host exceptions. A raise delivers an exception object to the innermost handler pushed on the
// current thread (as Lua's luaD_throw goes to the innermost protected call). The handler
// either resumes into its frame, which throws zr::Resume to the frame's catch, or returns,
// and then zr::Unwind ends the thread's current host call (see call() in thread.cpp).
#include "host_internal.h"

namespace zr::host::detail {

namespace {

thread_local int32_t t_last_code = 0;

// Each line of the raised text is one piece.
std::vector<std::string> split_lines(const char* text) {
  std::vector<std::string> pieces;
  if (text == nullptr || *text == '\0') return pieces;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pieces.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return pieces;
}

// While a handler runs its entry is off the stack, so that an exception raised inside the
// handler goes to the next outer one instead of back to it. The entry is put back on every
// way out, so the frame's own zrThreadPopHandler still finds it.
class Handler_Out {
 public:
  Handler_Out(ZRThread* thread, Handler_Entry entry, size_t index)
      : thread_(thread), entry_(entry), index_(index) {}
  ~Handler_Out() {
    std::lock_guard lock(thread_->mutex);
    auto& hs = thread_->handlers;
    size_t at = index_ < hs.size() ? index_ : hs.size();
    hs.insert(hs.begin() + static_cast<ptrdiff_t>(at), entry_);
  }
  Handler_Out(const Handler_Out&) = delete;
  Handler_Out& operator=(const Handler_Out&) = delete;

 private:
  ZRThread* thread_;
  Handler_Entry entry_;
  size_t index_;
};

}  // namespace

int32_t last_raised_code() {
  return t_last_code;
}

void exception_raise(ZRHandle*, int32_t code, const char* text) {
  t_last_code = code;
  ZRThread* thread = current_thread();
  if (thread == nullptr) throw zr::Unwind{code};

  ZRExceptionS exception{code, {}};
  // With no memory for its text the exception still goes to its handler, without the text:
  // running out must end the unit of work, not the program.
  try {
    exception.pieces = split_lines(text);
  } catch (const std::bad_alloc&) {
    exception.pieces.clear();
  }
  Handler_Entry entry;
  size_t index;
  {
    std::lock_guard lock(thread->mutex);
    if (thread->handlers.empty()) throw zr::Unwind{code};
    index = thread->handlers.size() - 1;
    entry = thread->handlers.back();
    thread->handlers.pop_back();
  }
  {
    Handler_Out out(thread, entry, index);
    // A handler that resumes throws zr::Resume from zrExceptionResume and never returns here.
    entry.handler(&exception, entry.data, code);
  }
  // Not resumed (the handler returned, 1 by convention): the host call ends with failure.
  throw zr::Unwind{code};
}

void exception_resume(ZRException*, void* resume_point) {
  throw zr::Resume{resume_point};
}

int32_t exception_code(ZRException* exception) {
  return exception != nullptr ? exception->code : 0;
}

ZRStatus exception_text(ZRException* exception, ZRExceptionTextSink sink, void* state) {
  if (exception == nullptr || sink == nullptr) return ZR_E_INVALID;
  for (const std::string& piece : exception->pieces) {
    if (sink(piece.c_str(), state) != 0) break;  // the sink asked to stop
  }
  return ZR_OK;
}

}  // namespace zr::host::detail
