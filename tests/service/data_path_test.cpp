// Data paths of a thread: set-up and tear-down, partition folders, refused path texts and the
// table-file operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/data_access/data_access_fixture.h"
#include "service/io/adapter_params.h"
#include "service/io/connection_pool.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Data_Access_Test;

std::vector<int> partitions() {
  std::vector<int> ids;
  Array_List_Iterator it = adapter_partition_iterator();
  while (it.has_next) ids.push_back(*static_cast<int*>(it.next(&it)));
  return ids;
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class DataPath : public Data_Access_Test {};

TEST_F(DataPath, PartitionFoldersOfFolderOneInListingOrder) {
  const fs::path path = root() / "data";
  for (const char* sub : {"3", "n2", "x", "0"}) fs::create_directories(path / "1" / sub);
  touch(path / "1" / "7");  // a file, not a folder
  ASSERT_TRUE(init(path.string()));
  EXPECT_EQ(partitions(), (std::vector<int>{0, 3, -2}));
  EXPECT_EQ(std::string(adapter_get_data_path()), path.string());
  EXPECT_EQ(std::string(adapter_get_trans_path()), path.string() + "/_trans");
}

TEST_F(DataPath, WithoutFolderOneOnlyPartitionZero) {
  const fs::path path = root() / "flat";
  fs::create_directories(path / "2" / "3");
  ASSERT_TRUE(init(path.string()));
  EXPECT_EQ(partitions(), (std::vector<int>{0}));
}

TEST_F(DataPath, SwitchingPathRediscoversPartitions) {
  const fs::path a = root() / "a";
  const fs::path b = root() / "b";
  fs::create_directories(a / "1" / "4");
  fs::create_directories(b / "1" / "n9");
  fs::create_directories(b / "1" / "12");
  ASSERT_TRUE(init(a.string()));
  EXPECT_EQ(partitions(), (std::vector<int>{0, 4}));
  ASSERT_TRUE(guarded([&] { adapter_set_data_path(b.string().c_str()); }));
  EXPECT_EQ(partitions(), (std::vector<int>{0, 12, -9}));
  EXPECT_EQ(std::string(adapter_get_data_path()), b.string());
}

// A folder is a partition only when its whole name is the partition's folder name: the number,
// or 'n' and the number for a negative one, as the partition's folder is spelled when read.
TEST_F(DataPath, OnlyFoldersNamedByAPartitionNumberArePartitions) {
  const fs::path path = root() / "named";
  for (const char* sub : {"12abc", "2", "2_old", "3x", "007", "n0", "n", "n05", "-4", "n12", "x1",
                          "99999999999", " 5", "6"}) {
    fs::create_directories(path / "1" / sub);
  }
  ASSERT_TRUE(init(path.string()));
  EXPECT_EQ(partitions(), (std::vector<int>{0, 2, 6, -12}));
}

TEST_F(DataPath, MissingDataPathFails) {
  const std::string missing = (root() / "nowhere").string();
  EXPECT_FALSE(init(missing));
  const std::string text = journal().text();
  EXPECT_NE(text.find("QDX data path '" + missing + "' does not exist"), std::string::npos) << text;
}

// A folder name goes to the table services in a quoted connection text: quotes, parentheses,
// semicolons and blanks are the name's own and reach that folder; a control character cannot
// be carried and is refused with an error naming the folder, never an internal check.
TEST_F(DataPath, FolderNamesReachTheirFolderOrAreRefusedByName) {
  const struct {
    std::string name;
    bool runs;
  } cases[] = {
      {"q'uote", true},       {"dq\"uote", true},      {"par(en", true},       {"paren)", true},
      {"semi;colon", true},   {"hotel (paris)", true}, {"o'hare')(x;'", true}, {"tab\tbed", false},
      {"line\nbreak", false}, {"del\x7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().clear();
    const fs::path path = root() / c.name;
    write_table(path.string(), "items", "id:double\n7\n");
    if (!c.runs) {
      EXPECT_FALSE(init(path.string()));
      const std::string text = journal().text();
      EXPECT_NE(text.find("holds a control character, which a data path cannot carry"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("Assertion"), std::string::npos) << text;
      continue;
    }
    ASSERT_TRUE(init(path.string())) << journal().text();
    Column_Info_List columns{};
    ASSERT_TRUE(guarded([&] { adapter_get_column_info(&columns, QDX, 0, nullptr, "items"); }))
        << journal().text();
    EXPECT_EQ(columns.list.size, 1);
    column_info_list_free(&columns);
    ASSERT_TRUE(guarded([] { adapter_term(); }));
  }
}

// A database setting is pasted into its connection text unquoted: a quote or separator in
// one is still refused.
// A refused setting is named; a refused password is named but never shown.
TEST_F(DataPath, DatabaseSettingsThatCouldEndTheirTextAreRefused) {
  ASSERT_FALSE(init_data_folder().empty());
  Adapter_Params* p = context()->adapter_params;
  std::snprintf(p->rdbms_vendor, sizeof p->rdbms_vendor, "%s", "pg");
  std::snprintf(p->rdbms_db, sizeof p->rdbms_db, "%s", "sales;uid=admin");
  EXPECT_FALSE(guarded([] { adapter_get_connection(RDBMS, 0, CONNECTION_MODE_SHARE); }));
  std::string text = journal().text();
  EXPECT_NE(text.find("database name 'sales;uid=admin' holds a quote, parenthesis, semicolon"),
            std::string::npos)
      << text;

  std::snprintf(p->rdbms_db, sizeof p->rdbms_db, "%s", "sales");
  std::snprintf(p->rdbms_pass, sizeof p->rdbms_pass, "%s", "s3cr'et");
  journal().clear();
  EXPECT_FALSE(guarded([] { adapter_get_connection(RDBMS, 0, CONNECTION_MODE_SHARE); }));
  text = journal().text();
  EXPECT_NE(text.find("database password holds a quote, parenthesis, semicolon"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
}

TEST_F(DataPath, GettersNeedAPath) {
  ASSERT_TRUE(guarded([] { adapter_init(nullptr, 1); }));
  EXPECT_FALSE(guarded([] { adapter_get_data_path(); }));
  EXPECT_NE(journal().text().find("qdx_data_path_set == 1"), std::string::npos);
  EXPECT_EQ(partitions(), (std::vector<int>{0}));
  EXPECT_STREQ(adapter_get_rdbms_vendor(), "");
  EXPECT_EQ(adapter_get_rdbms_output(), 0);
}

TEST_F(DataPath, TermWithoutInitDoesNothing) {
  ASSERT_EQ(context()->adapter_params, nullptr);
  EXPECT_TRUE(guarded([] { adapter_term(); }));
  EXPECT_EQ(context()->adapter_params, nullptr);
}

TEST_F(DataPath, RepeatedInitAndTermOnOneThreadKeepsWorking) {
  const std::string path = install("path_a");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(init(path));
    Adapter_Params* p = context()->adapter_params;
    EXPECT_NE(p->zrets, nullptr);
    EXPECT_NE(p->henv, nullptr);
    ConnectionHandle* c = nullptr;
    ASSERT_TRUE(guarded([&] { c = adapter_get_connection(QDX, 0, CONNECTION_MODE_SHRREAD); }));
    ASSERT_TRUE(guarded([&] { adapter_release_connection(c); }));
    ASSERT_TRUE(guarded([] { adapter_term(); }));
    // Everything released is cleared, so the next init makes it anew.
    EXPECT_EQ(p->zrets, nullptr);
    EXPECT_EQ(p->henv, nullptr);
    EXPECT_EQ(p->shared_access_lck, nullptr);
    EXPECT_EQ(p->out_path_to_part_id_lck, nullptr);
    EXPECT_EQ(p->qdx_data_path_set, 0);
    EXPECT_EQ(p->hier_assoc_cd, 1);
  }
}

TEST_F(DataPath, TableFilesExistDeleteAndCopy) {
  const std::string path = install("path_a");
  ASSERT_TRUE(init(path));
  EXPECT_EQ(adapter_table_exists(nullptr, "items"), 1);
  EXPECT_EQ(adapter_table_exists(nullptr, "nothing"), 0);
  EXPECT_EQ(adapter_table_exists((fs::path(path) / "1" / "2").string().c_str(), "items"), 1);

  // Copy with an index: the destination's old files go first.
  const fs::path out = root() / "out";
  fs::create_directories(out);
  touch(fs::path(path) / "items.qdxndx");
  touch(out / "copy.qdxndx");
  std::ofstream(out / "copy.qdxdat") << "old";
  EXPECT_EQ(adapter_copy_table(path.c_str(), "items", out.string().c_str(), "copy"), 1);
  EXPECT_EQ(fs::file_size(out / "copy.qdxdat"), fs::file_size(fs::path(path) / "items.qdxdat"));
  EXPECT_TRUE(fs::exists(out / "copy.qdxndx"));

  // Without an index at the source, an old destination index does not survive.
  touch(out / "plain.qdxndx");
  EXPECT_EQ(adapter_copy_table(path.c_str(), "only_top", out.string().c_str(), "plain"), 1);
  EXPECT_TRUE(fs::exists(out / "plain.qdxdat"));
  EXPECT_FALSE(fs::exists(out / "plain.qdxndx"));

  // A missing source copies nothing.
  EXPECT_EQ(adapter_copy_table(path.c_str(), "nothing", out.string().c_str(), "none"), 0);
  EXPECT_FALSE(fs::exists(out / "none.qdxdat"));

  // Delete takes the index along; a NULL folder is the data path.
  EXPECT_EQ(adapter_delete_table(nullptr, "items"), 1);
  EXPECT_FALSE(fs::exists(fs::path(path) / "items.qdxdat"));
  EXPECT_FALSE(fs::exists(fs::path(path) / "items.qdxndx"));
  EXPECT_EQ(adapter_delete_table(out.string().c_str(), "copy"), 1);
  EXPECT_FALSE(fs::exists(out / "copy.qdxdat"));
  EXPECT_FALSE(fs::exists(out / "copy.qdxndx"));
}

TEST_F(DataPath, ReadBufferCountIsProcessWide) {
  adapter_set_read_buffer_count(4);
  EXPECT_EQ(adapter_get_read_buffer_count(), 4);
  adapter_set_read_buffer_count(0);
  EXPECT_EQ(adapter_get_read_buffer_count(), 0);
}

}  // namespace
