// The input table reader over fixture data paths: which folders are read, blocks, key filters,
// where clauses, query texts and the reader's failures.
#include "service/io/input_adapter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zr/zrioe.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "service/io/adapter_params.h"
#include "service/io/column_access.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Data_Access_Test;

struct Seen {
  std::vector<int> ids;
  std::vector<int> partitions;
  std::vector<int> rows;  // current_row of each call
  double sum = 0;
  int fail_at = -1;
};

// Reads column 0 as an int id and, when present, adds column 1 as a double.
int collect(void* context, Input_Adapter* a, Command*) {
  auto* seen = static_cast<Seen*>(context);
  seen->ids.push_back(io_get_int(a, 0));
  seen->partitions.push_back(a->current_partition);
  seen->rows.push_back(a->current_row);
  if (a->num_columns > 1 && a->column_types_cd[1] != IO_COLUMN_TYPE_CD_CHAR) {
    seen->sum += io_get_double(a, 1);
  }
  if (seen->fail_at >= 0 && static_cast<int>(seen->ids.size()) == seen->fail_at) {
    BASE_ASSERT_MSG(false, "callback gave up");
  }
  return 0;
}

class InputAdapterTest : public Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    path_ = install("path_a");
    ASSERT_TRUE(init(path_));
  }

  Input_Adapter_Params params(const char* table, std::vector<const char*> columns) {
    Input_Adapter_Params p;
    std::memset(&p, 0, sizeof p);
    p.db_type = QDX;
    p.table_name = table;
    p.num_columns = static_cast<int>(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) p.column_names[i] = columns[i];
    p.row_callback = collect;
    p.context = &seen_;
    return p;
  }

  // Creates, reads and destroys; false when the read ended by a failure.
  bool read(Input_Adapter_Params* p, int* folders = nullptr) {
    return guarded([&] {
      Input_Adapter* a = input_adapter_create(p);
      const int n = input_adapter_read(a);
      if (folders != nullptr) *folders = n;
      input_adapter_destroy(a);
    });
  }

  std::vector<int> sorted_ids() const {
    std::vector<int> ids = seen_.ids;
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // "big" in partitions 2 (ids 0-5999) and 5 (ids 6000-12999): grp = id % 7, val = id / 2.
  void write_big() {
    for (const auto& [folder, first, last] :
         {std::tuple{"1/2", 0, 6000}, std::tuple{"1/5", 6000, 13000}}) {
      std::string csv = "id:double,val:double,grp:double,name:char(8)\n";
      for (int id = first; id < last; ++id) {
        csv += std::to_string(id) + "," + std::to_string(id / 2.0) + "," + std::to_string(id % 7) +
               ",n" + std::to_string(id % 100) + "\n";
      }
      write_table((fs::path(path_) / folder).string(), "big", csv);
    }
  }

  std::string path_;
  Seen seen_;
};

TEST_F(InputAdapterTest, EveryPartitionWithTheTableElseTheDataPath) {
  Input_Adapter_Params p = params("items", {"id", "part"});
  int folders = 0;
  ASSERT_TRUE(read(&p, &folders));
  EXPECT_EQ(folders, 2);
  EXPECT_EQ(sorted_ids(), (std::vector<int>{1, 2, 3, 10, 11}));
  EXPECT_DOUBLE_EQ(seen_.sum, 3 * 2 + 2 * 5);
  EXPECT_EQ(std::set<int>(seen_.partitions.begin(), seen_.partitions.end()), (std::set<int>{2, 5}));

  seen_ = Seen{};
  Input_Adapter_Params top = params("only_top", {"id"});
  ASSERT_TRUE(read(&top, &folders));
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(sorted_ids(), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(seen_.partitions, (std::vector<int>{0, 0, 0}));
}

TEST_F(InputAdapterTest, GivenPartitionFallsBackToTheDataPath) {
  Input_Adapter_Params p = params("items", {"id"});
  p.partition = 5;
  ASSERT_TRUE(read(&p));
  EXPECT_EQ(sorted_ids(), (std::vector<int>{10, 11}));

  fs::create_directories(fs::path(path_) / "1" / "3");
  seen_ = Seen{};
  p.partition = 3;
  int folders = 0;
  ASSERT_TRUE(read(&p, &folders));
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(sorted_ids(), (std::vector<int>{100, 101}));
}

TEST_F(InputAdapterTest, SubFolderAndDatabaseRequests) {
  Input_Adapter_Params sub = params("in_sub", {"id", "name"});
  sub.input_subdir = "sub";
  ASSERT_TRUE(read(&sub));
  EXPECT_EQ(seen_.ids, (std::vector<int>{1}));

  // No database settings: a database read is a read of the _trans folder.
  seen_ = Seen{};
  Input_Adapter_Params db = params("trans_t", {"id"});
  db.db_type = RDBMS;
  int folders = 0;
  ASSERT_TRUE(read(&db, &folders));
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(seen_.ids, (std::vector<int>{42}));

  // A missing sub-folder is no table, or fatal when asked.
  base_set_debug_flags("WARNING");
  seen_ = Seen{};
  sub.input_subdir = "absent";
  ASSERT_TRUE(read(&sub, &folders));
  EXPECT_EQ(folders, 0);
  EXPECT_TRUE(seen_.ids.empty());
  EXPECT_NE(journal().text().find("input directory '" + path_ + "/absent' does not exist"),
            std::string::npos);
  sub.fatal_if_missing = 1;
  EXPECT_FALSE(read(&sub));
  EXPECT_NE(journal().text().find("Fatal Data Quality Problem"), std::string::npos);
}

TEST_F(InputAdapterTest, BlocksOfRowsCallBackOncePerRow) {
  for (int rows : {0, 1, 2047, 2048, 2049, 4097}) {
    SCOPED_TRACE(rows);
    const std::string table = "rows" + std::to_string(rows);
    std::string csv = "id:double,val:double\n";
    for (int r = 0; r < rows; ++r) csv += std::to_string(r) + "," + std::to_string(r % 10) + "\n";
    write_table(path_, table.c_str(), csv);
    seen_ = Seen{};
    Input_Adapter_Params p = params(table.c_str(), {"id", "val"});
    ASSERT_TRUE(read(&p));
    ASSERT_EQ(static_cast<int>(seen_.ids.size()), rows);
    double sum = 0;
    for (int r = 0; r < rows; ++r) {
      EXPECT_EQ(seen_.ids[r], r);
      EXPECT_EQ(seen_.rows[r], r % 2048);
      sum += r % 10;
    }
    EXPECT_DOUBLE_EQ(seen_.sum, sum);
  }
}

// Rows of two text columns 32767 bytes wide: a block holds as many as fit 4 MB (63 of them),
// never 2048 of them (128 MB), and every text arrives whole, block after block.
TEST_F(InputAdapterTest, WideRowsAreReadInBlocksOfAtMostFourMegabytes) {
  constexpr int kRows = 150;
  constexpr int64_t kBlockBytes = 4 << 20;
  const auto length = [](int r) { return (r * 211) % 32767; };
  std::string csv = "id:double,a:char(32767),b:char(32767)\n";
  for (int r = 0; r < kRows; ++r) {
    csv += std::to_string(r) + "," + std::string(static_cast<size_t>(length(r)), 'a') + ",b" +
           std::to_string(r) + "\n";
  }
  write_table(path_, "wide", csv);
  struct Wide {
    std::vector<int> lengths;
    std::vector<std::string> b;
    int most_rows = 0;
    int64_t record = 0;
  } wide;
  Input_Adapter_Params p = params("wide", {"id", "a", "b"});
  p.context = &wide;
  p.row_callback = [](void* context, Input_Adapter* a, Command*) {
    auto* w = static_cast<Wide*>(context);
    Column_Text text(a, 1);
    Column_Text b(a, 2);
    w->lengths.push_back(text.text() != nullptr ? static_cast<int>(std::strlen(text.text())) : 0);
    w->b.push_back(b.value());
    w->most_rows = std::max(w->most_rows, a->current_row + 1);
    w->record = a->record_size;
    return 0;
  };
  ASSERT_TRUE(read(&p));
  ASSERT_EQ(static_cast<int>(wide.lengths.size()), kRows);
  for (int r = 0; r < kRows; ++r) {
    EXPECT_EQ(wide.lengths[r], length(r)) << r;
    std::string b = "b";
    b += std::to_string(r);
    EXPECT_EQ(wide.b[r], b);
  }
  EXPECT_GT(wide.record, 2 * 32767);
  EXPECT_LE(wide.most_rows * wide.record, kBlockBytes);
  EXPECT_GT((wide.most_rows + 1) * wide.record, kBlockBytes);
}

// A row wider than a block's 4 MB (130 text columns declared 32767 bytes wide, 4.26 MB a
// record) still makes a block of one row: all three rows are read whole, one block each.
TEST_F(InputAdapterTest, ARowWiderThanTheBlockBudgetIsReadARowABlock) {
  constexpr int kColumns = 130;
  std::vector<std::string> names;
  std::string csv;
  for (int c = 0; c < kColumns; ++c) {
    names.emplace_back("c").append(std::to_string(c));
    csv.append(c > 0 ? "," : "").append(names.back()).append(":char(32767)");
  }
  csv += "\n";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      csv.append(c > 0 ? ",r" : "r")
          .append(std::to_string(r))
          .append("c")
          .append(std::to_string(c));
    }
    csv += "\n";
  }
  write_table(path_, "broad", csv);
  std::vector<const char*> columns;
  for (const std::string& name : names) columns.push_back(name.c_str());
  struct Broad {
    std::vector<std::string> first, last;
    std::vector<int> block_rows;
    int64_t record = 0;
  } broad;
  Input_Adapter_Params p = params("broad", columns);
  p.context = &broad;
  p.row_callback = [](void* context, Input_Adapter* a, Command*) {
    auto* b = static_cast<Broad*>(context);
    b->first.push_back(Column_Text(a, 0).value());
    b->last.push_back(Column_Text(a, a->num_columns - 1).value());
    b->block_rows.push_back(a->current_row);
    b->record = a->record_size;
    return 0;
  };
  ASSERT_TRUE(read(&p)) << journal().text();
  EXPECT_GT(broad.record, int64_t{4} << 20);
  EXPECT_EQ(broad.first, (std::vector<std::string>{"r0c0", "r1c0", "r2c0"}));
  EXPECT_EQ(broad.last, (std::vector<std::string>{"r0c129", "r1c129", "r2c129"}));
  EXPECT_EQ(broad.block_rows, (std::vector<int>{0, 0, 0}));
}

// A text column declared without a width (TEXT, as another program makes it) is read 32767
// bytes wide: a value of exactly 32767 bytes is read whole, one of 32768 makes the table one that
// cannot be read, naming the column and the row, never a value cut short.
TEST_F(InputAdapterTest, AColumnWithoutAWidthHoldsATextOfAtMost32767Bytes) {
  for (const int bytes : {32767, 32768}) {
    SCOPED_TRACE(bytes);
    std::string table = "loose";
    table += std::to_string(bytes);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((fs::path(path_) / (table + ".qdxdat")).c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE " + table + " (id DOUBLE, note TEXT); INSERT INTO " +
                            table + " VALUES (1, 'x'), (2, printf('%." + std::to_string(bytes) +
                            "c', 'a')), (3, 'y')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::vector<size_t> lengths;
    Input_Adapter_Params p = params(table.c_str(), {"id", "note"});
    p.context = &lengths;
    p.row_callback = [](void* context, Input_Adapter* a, Command*) {
      static_cast<std::vector<size_t>*>(context)->push_back(std::strlen(Column_Text(a, 1).value()));
      return 0;
    };
    journal().clear();
    if (bytes == 32767) {
      ASSERT_TRUE(read(&p)) << journal().text();
      EXPECT_EQ(lengths, (std::vector<size_t>{1, 32767, 1}));
    } else {
      EXPECT_FALSE(read(&p));
      EXPECT_NE(journal().text().find("column 'note' of table '" + table +
                                      "' in row 2 holds a text of 32768 bytes, and a text column "
                                      "declared without a width holds at most 32767 bytes"),
                std::string::npos)
          << journal().text();
    }
  }
}

TEST_F(InputAdapterTest, WhereClauseAndKeyFilterAcrossBlocksAndPartitions) {
  write_big();
  base_set_debug_flags("io");
  int values[] = {5, 3, 5, 1};
  Input_Adapter_Params p = params("big", {"id", "val", "name"});
  p.where_clause = "where val >= 100";
  p.sk_filter_column = "grp";
  p.sk_filter_values = values;
  p.sk_filter_count = 4;
  int folders = 0;
  ASSERT_TRUE(read(&p, &folders));
  EXPECT_EQ(folders, 2);
  std::vector<int> expected;
  double sum = 0;
  for (int id = 0; id < 13000; ++id) {
    const int g = id % 7;
    if (id / 2.0 >= 100 && (g == 1 || g == 3 || g == 5)) {
      expected.push_back(id);
      sum += id / 2.0;
    }
  }
  EXPECT_EQ(sorted_ids(), expected);
  EXPECT_DOUBLE_EQ(seen_.sum, sum);
  // Both partitions delivered more than one block.
  EXPECT_GT(std::count(seen_.partitions.begin(), seen_.partitions.end(), 2), READ_BLOCK_SIZE);
  EXPECT_GT(std::count(seen_.partitions.begin(), seen_.partitions.end(), 5), READ_BLOCK_SIZE);
  // The caller's values are de-duplicated and sorted in place.
  EXPECT_EQ((std::vector<int>{values[0], values[1], values[2]}), (std::vector<int>{1, 3, 5}));
  const std::string text = journal().text();
  EXPECT_NE(text.find("INFO: removing duplicates from sk_filter_values for 'grp' column in table "
                      "'big' (reducing from 4 to 3)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SELECT a.id, a.val, a.name FROM big {options LOCKTABLE=SHRREAD} a where "
                      "(val >= 100) AND grp in ( 1,3,5 )"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Rows fetched from table 'big' in partition 2: "), std::string::npos);
}

TEST_F(InputAdapterTest, SelectTextOfAKeyFilterWithoutWhereClause) {
  int values[] = {5, 3, 5, 1};
  Input_Adapter_Params p = params("items", {"id", "part"});
  p.sk_filter_column = "part";
  p.sk_filter_values = values;
  p.sk_filter_count = 4;
  std::string text;
  ASSERT_TRUE(guarded([&] {
    Input_Adapter* a = input_adapter_create(&p);
    int count = 0;
    char** pieces = input_adapter_build_in_clause(a, &count);
    ASSERT_EQ(count, 1);
    char* sql = input_adapter_select_text(a, pieces[0]);
    text = sql;
    base_free(sql, std::strlen(sql) + 1, __FILE__, __LINE__);
    input_adapter_free_in_clause(pieces, count);
    base_free(pieces, sizeof(char*) * 3, __FILE__, __LINE__);
    input_adapter_destroy(a);
  }));
  EXPECT_EQ(text,
            "SELECT a.id, a.part FROM items {options LOCKTABLE=SHRREAD} a WHERE part in ( 1,3,5 )");
}

TEST_F(InputAdapterTest, LongKeyFilterIsReadInPieces) {
  write_big();
  // Every even id, and as many ids that match nothing, so the list needs several pieces.
  std::vector<int> values;
  for (int id = 0; id < 13000; id += 2) values.push_back(id);
  for (int k = 0; k < 3000; ++k) values.push_back(10000000 + k);
  std::vector<int> wanted(values.begin(), values.end());
  Input_Adapter_Params p = params("big", {"id", "grp"});
  p.sk_filter_column = "id";
  p.sk_filter_values = values.data();
  p.sk_filter_count = static_cast<int>(values.size());

  std::vector<std::string> pieces;
  ASSERT_TRUE(guarded([&] {
    Input_Adapter* a = input_adapter_create(&p);
    int count = 0;
    char** texts = input_adapter_build_in_clause(a, &count);
    for (int k = 0; k < count; ++k) pieces.push_back(texts[k]);
    input_adapter_free_in_clause(texts, count);
    base_free(texts, sizeof(char*) * a->sk_filter_count, __FILE__, __LINE__);
    input_adapter_destroy(a);
  }));
  ASSERT_GE(pieces.size(), 2u);
  std::vector<int> listed;
  for (const std::string& piece : pieces) {
    EXPECT_LT(piece.size(), 16384u);
    ASSERT_EQ(piece.rfind("id in ( ", 0), 0u) << piece.substr(0, 40);
    ASSERT_EQ(piece.substr(piece.size() - 2), " )");
    const std::string list = piece.substr(8, piece.size() - 10);
    size_t at = 0;
    while (at < list.size()) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      listed.push_back(std::stoi(list.substr(at, comma - at)));
      at = comma + 1;
    }
  }
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(listed, wanted);

  ASSERT_TRUE(read(&p));
  std::vector<int> expected;
  double sum = 0;
  for (int id = 0; id < 13000; id += 2) {
    expected.push_back(id);
    sum += id % 7;
  }
  EXPECT_EQ(sorted_ids(), expected);
  EXPECT_DOUBLE_EQ(seen_.sum, sum);
}

TEST_F(InputAdapterTest, TwoKeyFilters) {
  write_big();
  int ids[] = {14, 15, 16, 3001, 3002, 3003};
  int groups[] = {1, 2};
  Input_Adapter_Params p = params("big", {"id"});
  p.sk_filter_column = "id";
  p.sk_filter_values = ids;
  p.sk_filter_count = 6;
  p.sk_filter2_column = "grp";
  p.sk_filter2_values = groups;
  p.sk_filter2_count = 2;
  ASSERT_TRUE(read(&p));
  // grp = id % 7: 14 -> 0, 15 -> 1, 16 -> 2, 3001 -> 5, 3002 -> 6, 3003 -> 0.
  EXPECT_EQ(sorted_ids(), (std::vector<int>{15, 16}));

  // A second filter alone takes the first one's place.
  seen_ = Seen{};
  int only[] = {4};
  Input_Adapter_Params q = params("big", {"id"});
  q.sk_filter2_column = "id";
  q.sk_filter2_values = only;
  q.sk_filter2_count = 1;
  ASSERT_TRUE(read(&q));
  EXPECT_EQ(seen_.ids, (std::vector<int>{4}));
}

TEST_F(InputAdapterTest, CountColumnAlone) {
  Input_Adapter_Params p = params("items", {"count(*)"});
  ASSERT_TRUE(read(&p));
  std::vector<int> counts = seen_.ids;
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<int>{2, 3}));
}

TEST_F(InputAdapterTest, QueryTextRunsWhereItsTableIs) {
  Input_Adapter_Params p = params("items", {});
  p.sql_text = "SELECT id, part FROM items WHERE part > 0";
  int values[] = {3, 10};
  p.sk_filter_column = "id";
  p.sk_filter_values = values;
  p.sk_filter_count = 2;
  ASSERT_TRUE(read(&p));
  EXPECT_EQ(sorted_ids(), (std::vector<int>{3, 10}));

  // Partition folders exist, the table only in the data path: it is read from there.
  seen_ = Seen{};
  Input_Adapter_Params top = params("only_top", {});
  top.sql_text = "SELECT id FROM only_top";
  ASSERT_TRUE(read(&top));
  EXPECT_EQ(sorted_ids(), (std::vector<int>{7, 8, 9}));
}

TEST_F(InputAdapterTest, MissingTable) {
  base_set_debug_flags("INFO");
  Input_Adapter_Params p = params("no_such_table", {"id"});
  int folders = -1;
  ASSERT_TRUE(read(&p, &folders));
  EXPECT_EQ(folders, 0);
  EXPECT_TRUE(seen_.ids.empty());
  EXPECT_NE(journal().text().find("no_such_table table doesn't exist."), std::string::npos);
  p.fatal_if_missing = 1;
  EXPECT_FALSE(read(&p));
  EXPECT_NE(journal().text().find("Fatal Data Quality Problem"), std::string::npos);
}

// Users write CSV headers in either case; SQL names match regardless of it, key filters too.
TEST_F(InputAdapterTest, ColumnNamesMatchWithoutRegardToCase) {
  Input_Adapter_Params p = params("items", {"ID", "Part"});
  int values[] = {2, 3};
  p.sk_filter_column = "Id";
  p.sk_filter_values = values;
  p.sk_filter_count = 2;
  ASSERT_TRUE(read(&p)) << journal().text();
  EXPECT_EQ(sorted_ids(), (std::vector<int>{2, 3}));
}

TEST_F(InputAdapterTest, ReaderFailuresAndTheirMessages) {
  struct Case {
    const char* name;
    std::vector<const char*> columns;
    const char* table;
    const char* where;
    bool filter;
    int required;
    const char* message;
  };
  const Case cases[] = {
      {"missing column",
       {"id", "nope"},
       "items",
       nullptr,
       false,
       0,
       "column mismatch for table 'items': cnt = 1, this->num_columns = 2"},
      {"count beside a column",
       {"count(*)", "id"},
       "items",
       nullptr,
       false,
       0,
       " cannot use column 'count(*)' unless num_columns == 1"},
      {"expression carrying more SQL",
       {"abs(id)/**/FROM/**/x--"},
       "items",
       nullptr,
       false,
       0,
       "column 'abs(id)/**/FROM/**/x--' of table 'items' is neither a column name nor an "
       "accepted expression"},
      {"a table-services failure",
       {"id"},
       "items",
       "where id >",
       false,
       0,
       "Error when reading from input table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().clear();
    Input_Adapter_Params p = params(c.table, c.columns);
    p.where_clause = c.where;
    p.required = c.required;
    int values[] = {1, 2};
    if (c.filter) {
      p.sk_filter_column = "id";
      p.sk_filter_values = values;
      p.sk_filter_count = 2;
    }
    EXPECT_FALSE(read(&p));
    EXPECT_NE(journal().text().find(c.message), std::string::npos) << journal().text();
  }
  // Every failed read gave its connection back: the one reading connection of the partition
  // is in its pool and was reused throughout.
  Adapter_Params* ap = context()->adapter_params;
  for (int partition : {2}) {
    auto* pool = static_cast<ConnectionPool*>(
        hash_map_get(&ap->shrread_pools.buckets, &ap->shrread_pools.count,
                     &ap->shrread_pools.bucket_count, static_cast<Hash_Map_Key>(partition),
                     ap->shrread_pools.hash_fn, ap->shrread_pools.equal_fn));
    ASSERT_NE(pool, nullptr) << partition;
    EXPECT_EQ(pool->size, 1) << partition;
  }
}

// The kinds the caller of the case being checked reads, by column; any other column: any kind.
std::vector<std::pair<std::string, int32_t>> g_kinds;
int32_t kind_of_case(const char*, const char* column) {
  for (const auto& [name, kind] : g_kinds) {
    if (name == column) return kind;
  }
  return IO_COLUMN_KIND_ANY;
}

// Before a read, every column it names against the table's own: selected, in its clause, in
// its query text. The ones missing and those of another kind than the caller reads are named;
// a table that is not there is the read's to tell.
TEST_F(InputAdapterTest, ColumnCheckNamesMissingColumnsAndColumnsOfAnotherKind) {
  constexpr int32_t N = IO_COLUMN_KIND_NUMBER;
  constexpr int32_t T = IO_COLUMN_KIND_TEXT;
  struct Case {
    const char* table;
    const char* subdir;
    std::vector<const char*> columns;
    std::vector<std::pair<std::string, int32_t>> kinds;
    int expected;
    const char* problem;
    const char* where = nullptr;
    const char* sql_text = nullptr;
  };
  const Case cases[] = {
      {"items", nullptr, {"id", "part"}, {{"id", N}, {"part", N}}, INPUT_COLUMNS_AS_ASKED, ""},
      {"items", nullptr, {"ID", "Part"}, {{"ID", N}, {"Part", N}}, INPUT_COLUMNS_AS_ASKED, ""},
      {"items", nullptr, {"id", "nope"}, {}, INPUT_COLUMNS_WRONG, "lacks the column nope"},
      {"items",
       nullptr,
       {"nope", "id", "gone", "part"},
       {},
       INPUT_COLUMNS_WRONG,
       "lacks the columns nope, gone"},
      // Dates and datetimes are numbers; blanks are text all the same.
      {"typed",
       nullptr,
       {"n", "d", "t"},
       {{"n", N}, {"d", N}, {"t", N}},
       INPUT_COLUMNS_AS_ASKED,
       ""},
      {"typed", nullptr, {"s", "w"}, {{"s", T}}, INPUT_COLUMNS_AS_ASKED, ""},
      {"typed", nullptr, {"n", "s", "w"}, {}, INPUT_COLUMNS_AS_ASKED, ""},
      {"typed",
       nullptr,
       {"s", "d"},
       {{"s", N}, {"d", N}},
       INPUT_COLUMNS_WRONG,
       "has text in column s, where a number is read"},
      {"typed",
       nullptr,
       {"n", "x", "s", "d", "w", "t"},
       {{"n", T}, {"x", N}, {"s", N}, {"d", T}, {"w", N}},
       INPUT_COLUMNS_WRONG,
       "lacks the column x; has text in columns s, w, where numbers are read; has numbers in "
       "columns n, d, where text is read"},
      // Expressions: over a column the column is checked; a count asks for none.
      {"items", nullptr, {"max(id)"}, {}, INPUT_COLUMNS_AS_ASKED, ""},
      {"items", nullptr, {"max(nope)"}, {}, INPUT_COLUMNS_WRONG, "lacks the column max(nope)"},
      {"items", nullptr, {"count(*)"}, {}, INPUT_COLUMNS_AS_ASKED, ""},
      // The folder given is where the table is looked for.
      {"in_sub", "sub", {"id", "name"}, {{"name", T}}, INPUT_COLUMNS_AS_ASKED, ""},
      {"in_sub", "sub", {"id", "part"}, {}, INPUT_COLUMNS_WRONG, "lacks the column part"},
      // Not there: nothing to say here.
      {"no_such_table", nullptr, {"id"}, {}, INPUT_COLUMNS_AS_ASKED, ""},
      {"in_sub", "no_such_folder", {"id"}, {}, INPUT_COLUMNS_AS_ASKED, ""},
      // The clause's columns are the read's too; SQL words, functions, literals and the
      // selected columns again are not asked twice.
      {"items",
       nullptr,
       {"id"},
       {},
       INPUT_COLUMNS_AS_ASKED,
       "",
       "where part = 1 AND (ID between 2 and 3 or abs(part) in (1, 2.5e3)) and not part is null "
       "order by Part desc"},
      {"items",
       nullptr,
       {"id"},
       {},
       INPUT_COLUMNS_WRONG,
       "lacks the columns instance_type, kind",
       "where instance_type=1 and id = -1 and kind = 'part or type' and a.part > .5"},
      {"typed",
       nullptr,
       {"n"},
       {{"n", N}, {"s", N}},
       INPUT_COLUMNS_WRONG,
       "has text in column s, where a number is read",
       "where s=2"},
      // A query text names every column it reads; the table after FROM and its alias are no
      // column, nor is its instance filter's placeholder.
      {"items",
       nullptr,
       {},
       {},
       INPUT_COLUMNS_AS_ASKED,
       "",
       nullptr,
       "SELECT id, 0, 1, part FROM items a %s ORDER BY part, id"},
      {"items",
       nullptr,
       {},
       {{"part", T}},
       INPUT_COLUMNS_WRONG,
       "lacks the columns service_start, price_id; has numbers in column part, where text is "
       "read",
       nullptr,
       "SELECT id, service_start, part FROM items where price_id in (1,2) ORDER BY "
       "service_start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.columns.size()) + " columns " +
                 (c.where != nullptr ? c.where : "") + (c.sql_text != nullptr ? c.sql_text : ""));
    Input_Adapter_Params p = params(c.table, c.columns);
    p.input_subdir = c.subdir;
    p.where_clause = c.where;
    p.sql_text = c.sql_text;
    g_kinds = c.kinds;
    char problem[256] = "left over";
    int found = -1;
    ASSERT_TRUE(guarded([&] {
      found = input_adapter_check_columns(&p, kind_of_case, problem, sizeof problem);
    })) << journal().text();
    EXPECT_EQ(found, c.expected);
    EXPECT_STREQ(problem, c.problem);
  }
  // A small buffer holds the start of the text.
  Input_Adapter_Params p = params("items", {"id", "nope"});
  char small[16];
  ASSERT_TRUE(guarded([&] {
    EXPECT_EQ(input_adapter_check_columns(&p, nullptr, small, sizeof small), INPUT_COLUMNS_WRONG);
  }));
  EXPECT_STREQ(small, "lacks the colum");
}

// The key filter narrows the whole where clause, whatever it joins with OR, and comes before
// an ordering.
TEST_F(InputAdapterTest, KeyFilterNarrowsTheWholeWhereClause) {
  struct Case {
    const char* where;
    const char* sql_text;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"where id > 2 OR id < 0", nullptr, {3, 10}},
      {"where id > 2 or id < 0", nullptr, {3, 10}},
      {"where id < 0 or id >= 10 order by id", nullptr, {10}},
      {"order by id", nullptr, {1, 2, 3, 10}},
      {nullptr, "SELECT id, part FROM items WHERE part = 5 or id = 1", {1, 10}},
      {nullptr, "SELECT id, part FROM items where part = 5 OR id = 2 ORDER BY id", {2, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where != nullptr ? c.where : c.sql_text);
    seen_ = Seen{};
    int values[] = {1, 2, 3, 10};
    Input_Adapter_Params p = params(
        "items", c.sql_text != nullptr ? std::vector<const char*>{} : std::vector{"id", "part"});
    p.where_clause = c.where;
    p.sql_text = c.sql_text;
    p.sk_filter_column = "id";
    p.sk_filter_values = values;
    p.sk_filter_count = 4;
    ASSERT_TRUE(read(&p)) << journal().text();
    EXPECT_EQ(sorted_ids(), c.ids);
  }
}

// "required" asks whether the whole read found rows: pieces of a long key filter and partitions
// without rows are no failure while others have rows.
TEST_F(InputAdapterTest, RequiredTableIsCheckedOnceAfterTheWholeRead) {
  write_big();
  // The lowest values match nothing and fill the first piece; 12000 (partition 5) comes last.
  std::vector<int> values;
  for (int k = 1; k <= 3000; ++k) values.push_back(-k);
  values.push_back(12000);
  Input_Adapter_Params p = params("big", {"id"});
  p.sk_filter_column = "id";
  p.sk_filter_values = values.data();
  p.sk_filter_count = static_cast<int>(values.size());
  p.required = 1;
  ASSERT_TRUE(read(&p)) << journal().text();
  EXPECT_EQ(seen_.ids, (std::vector<int>{12000}));

  // Partition 2 has no row with id 7000, partition 5 has it.
  seen_ = Seen{};
  int one[] = {7000};
  Input_Adapter_Params q = params("big", {"id"});
  q.sk_filter_column = "id";
  q.sk_filter_values = one;
  q.sk_filter_count = 1;
  q.required = 1;
  ASSERT_TRUE(read(&q)) << journal().text();
  EXPECT_EQ(seen_.ids, (std::vector<int>{7000}));

  // No row anywhere is for the caller to judge: the read ends well, with no row, and the
  // unit of work goes on (the caller fails the instances that needed the rows).
  seen_ = Seen{};
  int none[] = {-1};
  q.sk_filter_values = none;
  int folders = 0;
  ASSERT_TRUE(read(&q, &folders)) << journal().text();
  EXPECT_EQ(folders, 2);
  EXPECT_TRUE(seen_.ids.empty());
  EXPECT_EQ(journal().text().find("ERROR"), std::string::npos) << journal().text();
}

// A table file whose name differs from the table's only in case is the table, for the column
// lookup and for the read alike.
TEST_F(InputAdapterTest, TableFileSpelledInAnotherCaseIsRead) {
  write_table(path_, "Mixed", "id:double\n4\n5\n");
  Input_Adapter_Params p = params("mixed", {"id"});
  p.required = 1;
  int folders = 0;
  ASSERT_TRUE(read(&p, &folders)) << journal().text();
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(sorted_ids(), (std::vector<int>{4, 5}));
}

// Anything but a file under a table's name in a folder a read looks in (the data path, a
// partition, a sub-folder, the transfer folder) is a table file that cannot be read, told with
// the file and what is there; it is never opened (a FIFO would block the read) and never taken
// for no table. The read's connection goes back to its pool.
TEST_F(InputAdapterTest, AnythingButAFileUnderTheTablesNameIsUnreadable) {
  struct Case {
    const char* name;
    const char* member;  // replaced in the data path
    const char* kind;    // "link" (leading nowhere), "folder", "fifo"
    const char* table;
    const char* subdir;
    const char* query;
    const char* what;
  };
  const Case cases[] = {
      {"data path", "empty.qdxdat", "folder", "empty", nullptr, nullptr, "a folder"},
      {"sub-folder", "sub/in_sub.qdxdat", "fifo", "in_sub", "sub", nullptr, "a FIFO"},
      // The query text names its table: read where it is, the partition's name is looked at.
      {"partition", "1/5/Only_Top.qdxdat", "link", "only_top", nullptr, "SELECT id FROM only_top",
       "a symbolic link that leads nowhere"},
      {"transfer folder", "_trans/trans_t.qdxdat", "link", "trans_t", nullptr, nullptr,
       "a symbolic link that leads nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path member = fs::path(path_) / c.member;
    fs::remove(member);
    if (std::string(c.kind) == "link") fs::create_symlink("gone.qdxdat", member);
    if (std::string(c.kind) == "folder") fs::create_directory(member);
    if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(mkfifo(member.c_str(), 0600), 0);
    }
    seen_ = Seen{};
    journal().clear();
    Input_Adapter_Params p = params(c.table, {"id"});
    p.input_subdir = c.subdir;
    p.sql_text = c.query;
    if (std::string(c.name) == "transfer folder") p.db_type = RDBMS;
    // Outside a run nobody takes the failure over: it ends the read's unit of work.
    EXPECT_FALSE(read(&p));
    EXPECT_TRUE(seen_.ids.empty());
    const std::string text = journal().text();
    const std::string error =
        "table file '" + member.string() + "' is not a table file: it is " + c.what;
    EXPECT_NE(text.find(error), std::string::npos) << text;
  }
  // The partition read gave its connection back.
  Adapter_Params* ap = context()->adapter_params;
  auto* pool = static_cast<ConnectionPool*>(hash_map_get(
      &ap->shrread_pools.buckets, &ap->shrread_pools.count, &ap->shrread_pools.bucket_count,
      static_cast<Hash_Map_Key>(5), ap->shrread_pools.hash_fn, ap->shrread_pools.equal_fn));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->size, 1);
}

// A folder that cannot be listed (no descriptor left, no permission) is no folder without the
// table: the look-up fails as a table file that cannot be read, naming the folder and the cause
// (and the limit of open files, for want of a descriptor), never as an absent table; a read
// of a table there reads nothing and says so.
TEST_F(InputAdapterTest, ATableWhoseFolderCannotBeListedIsNoAbsentTable) {
  struct Case {
    const char* operation;  // the file extension's look-up made to fail
    ZRStatus status;
    const char* cause;
  };
  const Case cases[] = {
      {"zrioeFindMember", ZRIOE_E_TOOMANYFILES,
       "Too many open files (no descriptor was left: the run's limit of open files is "},
      {"zrioeFindMember", ZRIOE_E_NOPERMISSION, "Permission denied"},
      {"zrioeFindFile", ZRIOE_E_TOOMANYFILES, "Too many open files (no descriptor was left: "},
  };
  const std::string said = "cannot look for table file '" + path_ +
                           "/revenue_adjustment.qdxdat': its folder cannot be listed: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.cause);
    journal().clear();
    adapter_clear_table_error();
    zr::host::fail_next_zrioe(c.operation, c.status);
    const bool member = std::string(c.operation) == "zrioeFindMember";
    int32_t found = -1;
    const bool ok = guarded([&] {
      found = member
                  ? adapter_look_up_table(path_.c_str(), "revenue_adjustment", nullptr, 0, nullptr)
                  : adapter_table_exists(path_.c_str(), "revenue_adjustment");
    });
    zr::host::clear_zrioe_failures();
    EXPECT_FALSE(ok) << "found " << found;
    EXPECT_EQ(adapter_table_error_pending(), 1);
    EXPECT_NE(journal().text().find(said + c.cause), std::string::npos) << journal().text();
  }
  adapter_clear_table_error();
  journal().clear();
  zr::host::fail_next_zrioe("zrioeFindMember", ZRIOE_E_TOOMANYFILES);
  Input_Adapter_Params p = params("only_top", {"id"});
  read(&p);
  zr::host::clear_zrioe_failures();
  EXPECT_TRUE(seen_.ids.empty());
  EXPECT_NE(journal().text().find("cannot look for table file '" + path_ +
                                  "/only_top.qdxdat': its folder cannot be listed: Too many "
                                  "open files"),
            std::string::npos)
      << journal().text();
  adapter_clear_table_error();
}

// Folders beside the partition folders whose names only start like a partition number are not
// partitions: none is read twice and none makes the read fail.
TEST_F(InputAdapterTest, OnlyFoldersNamedByAPartitionNumberAreRead) {
  fs::create_directories(fs::path(path_) / "1" / "2_old");
  fs::copy_file(fs::path(path_) / "1" / "2" / "items.qdxdat",
                fs::path(path_) / "1" / "2_old" / "items.qdxdat");
  fs::create_directories(fs::path(path_) / "1" / "3x");
  ASSERT_TRUE(guarded([&] { adapter_set_data_path(path_.c_str()); }));
  Input_Adapter_Params p = params("items", {"id"});
  ASSERT_TRUE(read(&p)) << journal().text();
  EXPECT_EQ(sorted_ids(), (std::vector<int>{1, 2, 3, 10, 11}));
}

// A callback that finds no memory (a block no pool gives) ends the read as running out of
// memory, not as a table that cannot be read: the owner of the reading work takes it (its
// hotel's instances fail). The same for work under a table's lock.
TEST_F(InputAdapterTest, NoMemoryInACallbackEndsTheReadAsRunningOutOfMemory) {
  write_big();
  Input_Adapter_Params p = params("big", {"id"});
  p.row_callback = [](void* context, Input_Adapter* a, Command* cmd) {
    const int result = collect(context, a, cmd);
    if (static_cast<Seen*>(context)->ids.size() == 2100) (void)BASE_MALLOC(uint64_t{1} << 47);
    return result;
  };
  Input_Adapter* a = input_adapter_create(&p);
  Guarded_Block block;
  EXPECT_FALSE(block.run_quiet([&] { input_adapter_read(a); }));
  EXPECT_EQ(block.frame().code, ZR_EXC_OUT_OF_MEMORY);
  EXPECT_EQ(seen_.ids.size(), 2100u);
  const std::string text = journal().text();
  EXPECT_EQ(text.find("Error reading table"), std::string::npos) << text;
  EXPECT_EQ(text.find("Error when reading from input table"), std::string::npos) << text;
  input_adapter_destroy(a);

  ZRHandle* h = zrGetHandle();
  unsigned char attributes[64] = {};
  ZRLock* lock = h->zrLockCreate(h, attributes, 0, "table");
  Guarded_Block locked;
  EXPECT_FALSE(locked.run_quiet(
      [&] { adapter_exclusive_block(lock, [] { (void)BASE_MALLOC(uint64_t{1} << 47); }); }));
  EXPECT_EQ(locked.frame().code, ZR_EXC_OUT_OF_MEMORY);
  EXPECT_EQ(h->zrLockAcquire(lock, 1, 1), ZR_OK);  // released on the way out
  h->zrLockRelease(lock);
  h->zrLockDestroy(lock);
  (void)get_thread_status();
  set_thread_status(0);
}

TEST_F(InputAdapterTest, FailingCallbackEndsTheRead) {
  write_big();
  seen_.fail_at = 2100;
  Input_Adapter_Params p = params("big", {"id"});
  EXPECT_FALSE(read(&p));
  EXPECT_EQ(seen_.ids.size(), 2100u);
  const std::string text = journal().text();
  EXPECT_NE(text.find("Error reading table"), std::string::npos) << text;
  EXPECT_NE(text.find("callback gave up"), std::string::npos) << text;
  EXPECT_NE(text.find("Error when reading from input table"), std::string::npos) << text;
}

}  // namespace
