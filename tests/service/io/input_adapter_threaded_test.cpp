// The threaded read mode of the input reader: the same rows in the same order as the inline
// mode, buffers back home after every read, and a failing callback that stops both threads.
#include "service/io/input_adapter_threaded.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "service/io/adapter_params.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
  std::vector<std::string> rows;
  int fail_at = -1;  // row number whose callback fails
};

int record_row(void* context, Input_Adapter* a, Command*) {
  auto* seen = static_cast<Seen*>(context);
  if (static_cast<int>(seen->rows.size()) == seen->fail_at) {
    base_assert(0, "callback", __FILE__, __LINE__, "the loader refused the row\n");
  }
  char buffer[16];
  const char* name = io_get_char(a, 1, buffer, nullptr);
  seen->rows.push_back(std::to_string(io_get_double(a, 0)) + "|" + (name ? name : "."));
  return 0;
}

class InputAdapterThreads : public belu_test::Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    data_ = (root() / "data").string();
    // Rows 0 .. n-1 with a text that repeats, so order and content are both visible.
    std::string csv = "k:double,name:char(5)\n";
    for (int i = 0; i < kRows; ++i)
      csv += std::to_string(i * 3 - 7) + ",n" + std::to_string(i % 97) + "\n";
    write_table(data_, "blocks", csv);
    write_table(data_, "nothing", "k:double,name:char(5)\n");
    ASSERT_TRUE(init(data_));
    ASSERT_TRUE(guarded([] { adapter_load_queue_extension(); }));
  }
  void TearDown() override {
    adapter_set_read_buffer_count(0);
    Data_Access_Test::TearDown();
  }

  // Reads table with the given buffer count, `reads` times on one adapter.
  bool read(const char* table, int buffers, Seen* seen, int reads = 1) {
    adapter_set_read_buffer_count(buffers);
    Input_Adapter_Params p{};
    p.db_type = QDX;
    p.table_name = table;
    p.num_columns = 2;
    p.column_names[0] = "k";
    p.column_names[1] = "name";
    p.row_callback = record_row;
    p.context = seen;
    Input_Adapter* a = nullptr;
    if (!guarded([&] { a = input_adapter_create(&p); })) return false;
    EXPECT_EQ(a->num_buffers, buffers);
    const bool ok = guarded([&] {
      for (int r = 0; r < reads; ++r) input_adapter_read(a);
    });
    // A failed read leaves the adapter whole: its buffers are back in their queue.
    EXPECT_TRUE(guarded([&] { input_adapter_destroy(a); }));
    return ok;
  }

  static constexpr int kRows = 2048 * 3 + 5;
  std::string data_;
};

TEST_F(InputAdapterThreads, SameRowsInTheSameOrderAsInline) {
  Seen inline_rows;
  ASSERT_TRUE(read("blocks", 0, &inline_rows));
  ASSERT_EQ(inline_rows.rows.size(), static_cast<size_t>(kRows));
  for (int buffers : {1, 3}) {
    SCOPED_TRACE(buffers);
    // Two reads on one adapter: the second starts with every buffer back in its queue.
    Seen threaded;
    ASSERT_TRUE(read("blocks", buffers, &threaded, 2));
    ASSERT_EQ(threaded.rows.size(), 2u * kRows);
    const std::vector<std::string> first(threaded.rows.begin(), threaded.rows.begin() + kRows);
    const std::vector<std::string> second(threaded.rows.begin() + kRows, threaded.rows.end());
    EXPECT_EQ(first, inline_rows.rows);
    EXPECT_EQ(second, inline_rows.rows);
  }
}

TEST_F(InputAdapterThreads, AnEmptyTableCallsNothing) {
  Seen seen;
  ASSERT_TRUE(read("nothing", 2, &seen));
  EXPECT_TRUE(seen.rows.empty());
}

TEST_F(InputAdapterThreads, AFailingCallbackStopsBothThreadsAndFailsTheRead) {
  // One buffer: the producer holds the third block and waits for a buffer the consumer, failing
  // in the second block, never gives back.
  Seen seen;
  seen.fail_at = 3000;
  EXPECT_FALSE(read("blocks", 1, &seen));
  EXPECT_EQ(seen.rows.size(), 3000u);
  const std::string text = journal().text();
  for (const char* part :
       {"consumer thread 'c_blocks' encountered a fatal error",
        "producer thread 'p_blocks' is ceasing production -- it has detected its consumer thread "
        "has terminated",
        "Error while reading table 'blocks' (see previous error message(s))"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

}  // namespace
