// Tests of base/exception.h: failed checks and guarded blocks.
#include "base/exception.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/host_glue.h"
#include "base/log.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;
using belu_test::Stdout_Capture;

class Exception_Test : public Base_Test {};

TEST_F(Exception_Test, PassingAssertionDoesNothing) {
  bool after = false;
  EXPECT_TRUE(guarded([&] {
    base_assert(1, "x > 0", "module", 12, "never shown");
    after = true;
  }));
  EXPECT_TRUE(after);
  EXPECT_TRUE(journal().writes().empty());
  EXPECT_EQ(context()->error_count, 0);
}

TEST_F(Exception_Test, FailedAssertionPrintsRecordsAndEndsTheBlock) {
  bool after = false;
  EXPECT_FALSE(guarded([&] {
    base_assert(0, "n < 10", "array_list", 42, "cannot list directory '/data/%s%n'");
    after = true;
  }));
  EXPECT_FALSE(after);
  auto writes = journal().writes();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0].text, "ERROR: Assertion failed: n < 10, file array_list, line 42");
  // Outside text in the message stays text.
  EXPECT_EQ(writes[1].text, "cannot list directory '/data/%s%n'");
  EXPECT_EQ(context()->error_count, 1);
  EXPECT_STREQ(context()->error_messages_head->text, "cannot list directory '/data/%s%n'");
  // The block's error path names the code, its text and what failed.
  const std::string all = journal().text();
  EXPECT_NE(all.find("\nERROR: ZRTException code = 10 (Assertion failed)\n"
                     "Assertion failed: n < 10, file array_list, line 42\n"
                     "cannot list directory '/data/%s%n'\n"),
            std::string::npos)
      << all;
}

TEST_F(Exception_Test, NestedFramesEndOnlyTheInnermost) {
  int reached = 0;
  bool inner_ok = true;
  EXPECT_TRUE(guarded([&] {
    inner_ok = guarded([&] {
      BASE_ASSERT(reached == 1);
      reached = 100;
    });
    reached += 10;  // the outer block goes on
  }));
  EXPECT_FALSE(inner_ok);
  EXPECT_EQ(reached, 10);

  // After the inner block has gone, the outer one catches.
  Guarded_Block outer;
  const bool ok = outer.run_quiet([&] {
    {
      Guarded_Block inner;
      EXPECT_TRUE(inner.run([] {}));
    }
    BASE_ASSERT_MSG(false, "outer");
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(outer.frame().code, ZR_EXC_ASSERTION);
  EXPECT_STREQ(outer.frame().code_text, "Assertion failed");
}

TEST_F(Exception_Test, WithoutFrameTheBaseHandlerEndsTheHostCall) {
  base_term();
  make_context(false);  // pushes the base handler
  Stdout_Capture out;
  const int32_t code = zr::host::call([] { BASE_ASSERT_MSG(1 == 2, "no frame"); });
  const std::string text = out.take();
  EXPECT_EQ(code, ZR_EXC_ASSERTION);
  EXPECT_NE(text.find("ERROR: ZRUX Base Exception Handler: ZRTException code = 10\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Assertion failed: 1 == 2"), std::string::npos) << text;
  EXPECT_EQ(get_thread_status(), ZR_THREAD_STATUS_ABORT);
  set_thread_status(0);
}

// A thread the host does not know has no frames of its own: its guarded block ends what fails
// inside it and never stands on another thread's frames, not even on the host's default thread.
TEST_F(Exception_Test, GuardedBlockOnAThreadTheHostDoesNotKnow) {
  ZRHandle* h = zr::host::handle();
  ZRThread* saved = h->zrDefaultThread;
  h->zrDefaultThread = h->zrGetThreadHandle(h);  // this thread stands in as the default
  std::atomic<int> stage{0};
  bool unknown_ok = true;
  bool escaped = false;
  std::thread unknown([&] {
    try {
      while (stage.load() != 1) std::this_thread::yield();
      Guarded_Block block;
      stage = 2;
      while (stage.load() != 3) std::this_thread::yield();
      unknown_ok = block.run_quiet([] { base_raise(ZR_EXC_ASSERTION, "on the unknown thread"); });
    } catch (...) {
      escaped = true;
    }
  });
  // The unknown thread opens its block inside this thread's: a failure here still ends this
  // thread's own block.
  bool mine_ok = true;
  std::string mine_text;
  try {
    Guarded_Block block;
    mine_ok = block.run_quiet([&] {
      stage = 1;
      while (stage.load() != 2) std::this_thread::yield();
      base_raise(ZR_EXC_ASSERTION, "on the known thread");
    });
    mine_text = block.frame().exception_text;
  } catch (...) {
    mine_text = "escaped its frame";
  }
  stage = 3;
  unknown.join();
  h->zrDefaultThread = saved;
  EXPECT_FALSE(mine_ok);
  EXPECT_EQ(mine_text, "on the known thread");
  EXPECT_FALSE(unknown_ok);
  EXPECT_FALSE(escaped);
}

// The text copy: piece limits, separators and a small capacity.
TEST_F(Exception_Test, ExceptionTextCopy) {
  struct Case {
    const char* pieces;  // lines of the raised text
    int lines;
    size_t capacity;
    const char* separator;
    std::string expected;
  };
  const Case cases[] = {
      {"alpha\nbeta\ngamma", 0, 100, "|", "alpha|beta|gamma"},
      {"alpha\nbeta\ngamma", 1, 100, "|", "alpha|beta"},
      {"alpha\nbeta\ngamma", 0, 100, nullptr, "alphabetagamma"},
      {"sixsix\nfour", 0, 10, "-", "sixsix-fou"},
      {"sixsix\nfour", 0, 7, "-", "sixsix-"},
  };
  for (const Case& c : cases) {
    std::string copied;
    // Copy inside a handler, while the exception is alive.
    ZRHandle* h = zrGetHandle();
    struct Data {
      const Case* c;
      std::string* out;
    } data{&c, &copied};
    ZRThread* thread = h->zrGetThreadHandle(h);
    ZRHandlerToken token = h->zrThreadPushHandler(
        thread,
        [](ZRException* ex, void* d, int32_t) -> int {
          auto* data = static_cast<Data*>(d);
          char buffer[128] = {};
          size_t length = 0;
          get_exception_text(ex, data->c->lines, buffer, data->c->capacity, &length,
                             data->c->separator,
                             data->c->separator ? std::strlen(data->c->separator) : 0);
          data->out->assign(buffer, length);
          return 1;  // not resumed: the next handler out gets it
        },
        &data, 0);
    // The handler declines, so the host ends this call.
    EXPECT_EQ(zr::host::call([&] { base_raise(77, c.pieces); }), 77);
    h->zrThreadPopHandler(thread, token);
    EXPECT_EQ(copied, c.expected) << c.pieces << " lines=" << c.lines;
  }
}

TEST_F(Exception_Test, RaiseWithLinesLimitKeepsAtMostLinesPlusOnePieces) {
  std::string text;
  for (int i = 0; i < 30; ++i) text.append("l").append(std::to_string(i)).append("\n");
  Guarded_Block block;
  EXPECT_FALSE(block.run_quiet([&] { base_raise(5, text.c_str()); }));
  std::string expected;
  for (int i = 0; i < 17; ++i) expected.append(i ? "\n" : "").append("l").append(std::to_string(i));
  EXPECT_EQ(std::string(block.frame().exception_text), expected);
  EXPECT_EQ(block.frame().code, 5);
}

}  // namespace
