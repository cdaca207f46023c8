// The exception protocol: raise goes to the innermost handler of the thread; a handler
// resumes into its frame (zr::Resume) or returns, and then the host call ends (zr::Unwind).
#include <gtest/gtest.h>
#include <zr/host.h>

#include <string>
#include <thread>
#include <vector>

namespace {

ZRHandle* H() {
  return zr::host::handle();
}

// What a frame handler saw.
struct Frame {
  int calls = 0;
  int32_t code = 0;
  std::vector<std::string> pieces;
  bool resume = true;
  // When set, the handler raises this code itself before doing anything else.
  int32_t raise_inside = 0;
};

int collect(const char* piece, void* state) {
  static_cast<Frame*>(state)->pieces.emplace_back(piece);
  return 0;
}

int frame_handler(ZRException* exception, void* data, int32_t code) {
  auto* frame = static_cast<Frame*>(data);
  ++frame->calls;
  frame->code = code;
  EXPECT_EQ(H()->zrExceptionCode(exception), code);
  H()->zrClockService->exception_text(exception, collect, frame);
  if (frame->raise_inside != 0) H()->zrExceptionRaise(H(), frame->raise_inside, "inner");
  if (frame->resume) H()->zrExceptionResume(exception, frame);
  return 1;
}

class ExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override { thread_ = zr::host::adopt_current_thread("main"); }
  void TearDown() override { zr::host::release_current_thread(); }

  ZRHandlerToken push(Frame* frame) {
    return H()->zrThreadPushHandler(thread_, frame_handler, frame, 0);
  }
  void pop(ZRHandlerToken token) { H()->zrThreadPopHandler(thread_, token); }

  // Runs body as the engine's guarded block does; true when it ended normally.
  template <typename F>
  bool guarded(Frame* frame, F&& body) {
    ZRHandlerToken token = push(frame);
    bool ok = true;
    try {
      body();
    } catch (zr::Resume& resume) {
      if (resume.resume_point != frame) {
        pop(token);
        throw;
      }
      ok = false;
    }
    pop(token);
    return ok;
  }

  ZRThread* thread_ = nullptr;
};

TEST_F(ExceptionTest, RaiseReachesInnermostHandlerWithPieces) {
  Frame outer, inner;
  bool outer_ok = guarded(&outer, [&] {
    bool inner_ok = guarded(&inner, [&] {
      H()->zrExceptionRaise(H(), ZR_EXC_ASSERTION, "first line\nsecond line\n");
      ADD_FAILURE() << "raise returned";
    });
    EXPECT_FALSE(inner_ok);
  });
  EXPECT_TRUE(outer_ok);
  EXPECT_EQ(outer.calls, 0);
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(inner.code, ZR_EXC_ASSERTION);
  EXPECT_EQ(inner.pieces, (std::vector<std::string>{"first line", "second line"}));
}

TEST_F(ExceptionTest, ResumeUnwindsToTheRightFrame) {
  // The inner handler does not resume; the raise inside it goes to the outer handler, which
  // resumes into the outer frame, passing the inner block.
  Frame outer, inner;
  inner.raise_inside = ZR_EXC_ERROR_LOGGED;
  bool inner_finished = false;
  bool outer_ok = guarded(&outer, [&] {
    guarded(&inner, [&] { H()->zrExceptionRaise(H(), ZR_EXC_ASSERTION, "check"); });
    inner_finished = true;
  });
  EXPECT_FALSE(outer_ok);
  EXPECT_FALSE(inner_finished);
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(outer.calls, 1);
  EXPECT_EQ(outer.code, ZR_EXC_ERROR_LOGGED);
  EXPECT_EQ(outer.pieces, (std::vector<std::string>{"inner"}));
}

TEST_F(ExceptionTest, HandlersAreRestoredAfterResume) {
  Frame frame;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(guarded(&frame, [&] { H()->zrExceptionRaise(H(), 8, "again"); }));
  }
  EXPECT_EQ(frame.calls, 3);
  // Every frame popped: a raise now has no handler and ends the host call.
  EXPECT_EQ(zr::host::call([] { H()->zrExceptionRaise(H(), 8, nullptr); }), 8);
}

TEST_F(ExceptionTest, NotResumedEndsTheHostCallWithTheCode) {
  Frame frame;
  frame.resume = false;
  bool after = false;
  int32_t result = zr::host::call([&] {
    guarded(&frame, [&] {
      H()->zrExceptionRaise(H(), ZR_EXC_ERROR_LOGGED, "logged");
      after = true;
    });
    after = true;
  });
  EXPECT_EQ(result, ZR_EXC_ERROR_LOGGED);
  EXPECT_FALSE(after);
  EXPECT_EQ(frame.calls, 1);
}

TEST_F(ExceptionTest, HandlerThatStaysPushedAnswersEveryCall) {
  // Like the base handler of a context without journal: pushed once, returns 1 each time.
  Frame base;
  base.resume = false;
  ZRHandlerToken token = push(&base);
  EXPECT_EQ(zr::host::call([] { H()->zrExceptionRaise(H(), 10, "one"); }), 10);
  EXPECT_EQ(zr::host::call([] { H()->zrExceptionRaise(H(), 11, "two"); }), 11);
  EXPECT_EQ(base.calls, 2);
  pop(token);
}

TEST_F(ExceptionTest, CallReturnsZeroWhenNothingIsRaised) {
  int ran = 0;
  EXPECT_EQ(zr::host::call([&] { ++ran; }), 0);
  EXPECT_EQ(ran, 1);
}

TEST_F(ExceptionTest, PopIsStrictlyNested) {
  Frame a, b;
  ZRHandlerToken ta = push(&a);
  ZRHandlerToken tb = push(&b);
  EXPECT_NE(ta, tb);
  pop(tb);
  EXPECT_FALSE(guarded(&a, [] { H()->zrExceptionRaise(H(), 9, "x"); }));  // a fresh frame
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 0);
  pop(ta);
}

TEST_F(ExceptionTest, PollWithAbortStatusRaisesAbort) {
  Frame frame;
  int32_t status = -1;
  H()->zrSystemControl(ZR_SC_SET_STATUS, ZR_THREAD_STATUS_ABORT, ZR_SC_STATUS_FLAGS);
  H()->zrSystemControl(ZR_SC_GET_STATUS, reinterpret_cast<intptr_t>(&status), ZR_SC_STATUS_FLAGS);
  EXPECT_EQ(status, ZR_THREAD_STATUS_ABORT);
  EXPECT_FALSE(guarded(&frame, [&] { H()->zrThreadPoll(thread_, nullptr); }));
  EXPECT_EQ(frame.code, ZR_EXC_ABORT);
  H()->zrSystemControl(ZR_SC_GET_STATUS, reinterpret_cast<intptr_t>(&status), ZR_SC_STATUS_FLAGS);
  EXPECT_EQ(status, 0);  // the abort was acted on
  // Without a pending status, poll does nothing.
  EXPECT_TRUE(guarded(&frame, [&] { H()->zrThreadPoll(thread_, nullptr); }));
  EXPECT_EQ(frame.calls, 1);
}

TEST_F(ExceptionTest, AbortStatusEndsACallThroughPoll) {
  H()->zrSystemControl(ZR_SC_SET_STATUS, ZR_THREAD_STATUS_ABORT, ZR_SC_STATUS_FLAGS);
  EXPECT_EQ(zr::host::call([] { H()->zrThreadPoll(nullptr, nullptr); }), ZR_EXC_ABORT);
}

TEST(ExceptionUnknownThread, RaiseThrowsUnwind) {
  int32_t code = 0;
  std::thread([&] {
    try {
      H()->zrExceptionRaise(H(), 12, "no host thread");
    } catch (const zr::Unwind& unwind) {
      code = unwind.code;
    }
  }).join();
  EXPECT_EQ(code, 12);
  std::thread([&] { code = zr::host::call([] { H()->zrExceptionRaise(H(), 11, ""); }); }).join();
  EXPECT_EQ(code, 11);
}

}  // namespace
