// Failed checks and guarded blocks. A unit of work (a command, a chunk, a task, a table
// read) runs inside a guarded block; a failed check or an "ERROR" log ends the innermost one.
#ifndef BELU_BASE_EXCEPTION_H
#define BELU_BASE_EXCEPTION_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "base/log.h"

extern "C" {

// Does nothing when condition is not 0; otherwise prints the failure and aborts the current
// unit of work. message is plain text (never a format), or NULL.
void base_assert(int condition, const char* expression, const char* module, int line,
                 const char* message);

// The handler of a context without journal: prints the exception and asks for an abort.
int base_exception_handler(ZRException* exception, void* data, int32_t code);

// Copies the exception's text pieces (at most lines + 1 of them, all when lines is 0) into
// buffer, separated by separator; no NUL is added.
struct Exception_Text_State {
  char* position;
  size_t remaining;
  const char* separator;
  size_t separator_length;
  int started;
  int pieces;
  int limit;
};
void get_exception_text(ZRException* exception, int lines, char* buffer, size_t capacity,
                        size_t* length, const char* separator, size_t separator_length);
int exception_text_sink(const char* piece, void* state);

// Raises an exception with the given code and text on the current thread.
[[noreturn]] void base_raise(int32_t code, const char* text);
}

// The record a guarded block hands to its handler.
struct Exception_Frame {
  void* resume_point;
  int32_t code;
  char code_text[256];
  char exception_text[8192];
};

// The handler of every guarded block: fills the frame and resumes into it.
extern "C" int zrux_exception_handler(ZRException* exception, void* data, int32_t code);

// A guarded block: run(body) runs body; when an exception ends it, the frame holds what
// happened, the ZRTException lines are printed and run returns false.
class Guarded_Block {
 public:
  Guarded_Block();
  ~Guarded_Block();
  Guarded_Block(const Guarded_Block&) = delete;
  Guarded_Block& operator=(const Guarded_Block&) = delete;

  template <typename F>
  bool run(F&& body) {
    if (run_quiet(body)) return true;
    // Held errors are told by whoever holds them, with the failure's own text.
    if (!base_errors_held()) report();
    return false;
  }
  // Runs body and reports nothing on failure (the caller reports from frame()).
  template <typename F>
  bool run_quiet(F&& body) {
    try {
      body();
      return true;
    } catch (zr::Resume& resume) {
      return resumed(resume);
    } catch (zr::Unwind& unwind) {
      return unwound(unwind);
    } catch (const std::bad_alloc&) {
      // Below: the exception is gone by then, and with it what it held.
    }
    return ran_out_of_memory();
  }
  const Exception_Frame& frame() const { return frame_; }
  // Prints "\nERROR: ZRTException code = %d (%s)\n%s\n\n" for the frame.
  void report() const;
  // The failure's text on one line, for a message that gives it as a cause.
  std::string failure_line() const;
  // What failed, on one line, without where in the engine a failed check was: the message of
  // the check, or the text of a logged error.
  std::string failure_message() const;

 private:
  bool resumed(const zr::Resume& resume) {
    if (resume.resume_point != &frame_) throw;
    return false;
  }
  bool unwound(const zr::Unwind& unwind) {
    // On a thread the host does not know, a raise has no handler to go to and ends the
    // innermost block directly.
    if (thread_ != nullptr) throw;
    frame_.code = unwind.code;
    return false;
  }
  // A C++ allocation that found no memory (a container, a text, the LP solver's) is memory
  // that ran out, as a pool's block is: it is told and ends this block the same way, so that
  // the owner of the work takes it.
  bool ran_out_of_memory();

  Exception_Frame frame_;
  ZRThread* thread_;  // NULL on a thread the host does not know: nothing is registered
  ZRHandlerToken token_;
};

#define BASE_ASSERT(cond) base_assert((cond) ? 1 : 0, #cond, __FILE__, __LINE__, nullptr)
#define BASE_ASSERT_MSG(cond, msg) base_assert((cond) ? 1 : 0, #cond, __FILE__, __LINE__, (msg))

#endif
