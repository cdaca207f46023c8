// Token lists and the partition of an instance list into chunks.
#include "service/runtime/chunk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/command.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "service/io/result_set.h"
#include "service/runtime/main_instance.h"
#include "support/base_fixture.h"

namespace {

// A count of 0 stands for no array at all, so values is then left unread; otherwise count is also
// the length of values.
struct Token_Case {
  const char* text;
  int count;
  std::vector<int> values;
};

class Tokens : public belu_test::Base_Test, public ::testing::WithParamInterface<Token_Case> {};

// The count from the first call sizes the array of the second, so both functions have to agree on
// where a token ends.
TEST_P(Tokens, CountsAndConverts) {
  const Token_Case& c = GetParam();
  const int n = utility_count_tokens(c.text, ',');
  EXPECT_EQ(n, c.count);
  int* values = utility_split_int_tokens(c.text, ',', n);
  // With no tokens the split returns null rather than an empty array, so the test ends before the
  // pointer is used as a range.
  if (c.count == 0) {
    EXPECT_EQ(values, nullptr);
    return;
  }
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(std::vector<int>(values, values + n), c.values);
}

// A trailing separator adds no token ("12," counts 1), but an empty one in the middle counts and
// converts to 0 ("1,,2" gives 1, 0, 2). A comma inside single quotes does not split. Text that is
// not a number gives 0, and a value too large for an int stops at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Predecessor_Lists, Tokens,
    ::testing::Values(Token_Case{"12,13", 2, {12, 13}}, Token_Case{"12,", 1, {12}},
                      Token_Case{" 7 ", 1, {7}}, Token_Case{nullptr, 0, {}}, Token_Case{"", 0, {}},
                      Token_Case{"1,,2", 3, {1, 0, 2}}, Token_Case{"'4,5',6", 2, {0, 6}},
                      Token_Case{"-3, +8 ,x9", 3, {-3, 8, 0}},
                      Token_Case{"10101,10102,10103", 3, {10101, 10102, 10103}},
                      Token_Case{"99999999999", 1, {2147483647}}));

// A count below the text's tokens never writes past the array it asked for.
TEST_F(Tokens, ShortCountFillsOnlyItsElements) {
  int* values = utility_split_int_tokens("1,2,3", ',', 2);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
}

// The instance list of a command as the front end fills it.
class Chunking : public belu_test::Base_Test {
 protected:
  // Releases what the setup attached to cmd_ while entries_, which the command points into, is
  // still alive.
  void TearDown() override {
    belu_main_instance_teardown(&cmd_);
    Base_Test::TearDown();
  }

  // The command borrows the storage of entries_, so the vector gets its full size before its
  // address is taken and must not grow afterwards.
  void list(const std::vector<std::pair<int, const char*>>& entries, int max_per_chunk) {
    entries_.assign(entries.size(), Meta_Instance{});
    for (size_t i = 0; i < entries.size(); ++i) {
      entries_[i].instance_id = entries[i].first;
      // The entries start zeroed and the last byte is never copied to, so a path that is too long
      // is cut but stays terminated.
      std::strncpy(entries_[i].instance_path, entries[i].second,
                   sizeof(entries_[i].instance_path) - 1);
    }
    std::memset(&cmd_, 0, sizeof cmd_);
    std::strcpy(cmd_.run, "belu_opt");
    cmd_.instance_list = entries_.data();
    cmd_.instance_list_size = static_cast<int32_t>(entries_.size());
    cmd_.max_num_instances = max_per_chunk;
  }

  // The index i starts at 0 although chunk ids start at 1, and it is not checked against the list
  // size.
  Chunk* chunk(int i) { return static_cast<Chunk*>(static_cast<void**>(cmd_.chunk_list.data)[i]); }

  // The chunk's Multi_Instances in instance-list order, each as the ids it holds and its path.
  struct Group {
    std::vector<int> ids;
    std::string path;
    bool operator==(const Group&) const = default;
  };
  // The hash map gives no useful order, so each group is collected with its key and sorted by it;
  // the expected lists rely on keys that rise along the instance list.
  std::vector<Group> groups(Chunk* c) {
    std::vector<std::pair<int, Group>> found;
    Hash_Map& map = c->multi_instances;
    Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
    while (it.has_next) {
      Hash_Map_Entry* e = it.next(&it);
      if (e == nullptr) break;
      auto* m = static_cast<Multi_Instance*>(e->value);
      Group g{{}, m->path};
      for (int k = 0; k < m->instances.size; ++k) {
        auto* instance = static_cast<Belu_Instance*>(static_cast<void**>(m->instances.data)[k]);
        g.ids.push_back(instance->id);
      }
      // Setting up the instances leaves the groups without write locks, which every test that
      // calls groups() checks here.
      EXPECT_EQ(m->write_locks, nullptr);
      found.push_back({static_cast<int>(e->key), g});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Group> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }

  Command cmd_{};
  std::vector<Meta_Instance> entries_;
};

// Instances 1 and 2 share a path and still get a chunk each, because the limit outranks the
// grouping.
TEST_F(Chunking, OneEntryPerChunkWhenTheLimitIsOne) {
  list({{1, "/a"}, {2, "/a"}, {3, "/b"}}, 1);
  ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); }));
  ASSERT_EQ(cmd_.chunk_list.size, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chunk(i)->id, i + 1);
    ASSERT_EQ(chunk(i)->multi_instances.count, 1);
  }
  EXPECT_EQ(groups(chunk(0)), (std::vector<Group>{{{1}, "/a"}}));
  EXPECT_EQ(groups(chunk(1)), (std::vector<Group>{{{2}, "/a"}}));
  EXPECT_EQ(groups(chunk(2)), (std::vector<Group>{{{3}, "/b"}}));
}

// Only neighbours are joined: instance 4 has the path of 1 and 2, but 3 lies between them, so one
// chunk holds three groups.
TEST_F(Chunking, InterruptedPathOpensAnotherMultiInstance) {
  list({{1, "/A"}, {2, "/A"}, {3, "/B"}, {4, "/A"}}, 4);
  ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); }));
  ASSERT_EQ(cmd_.chunk_list.size, 1);
  EXPECT_EQ(groups(chunk(0)), (std::vector<Group>{{{1, 2}, "/A"}, {{3}, "/B"}, {{4}, "/A"}}));
}

// Runs of one path are cut at chunk borders: five entries, at most two per chunk.
TEST_F(Chunking, MultiInstanceNeverSpansTwoChunks) {
  // The chunks fill by count alone, as 5 6, then 7 8, then 9, which cuts /p after 6 and /q after
  // 8.
  list({{5, "/p"}, {6, "/p"}, {7, "/p"}, {8, "/q"}, {9, "/q"}}, 2);
  ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); }));
  ASSERT_EQ(cmd_.chunk_list.size, 3);
  EXPECT_EQ(groups(chunk(0)), (std::vector<Group>{{{5, 6}, "/p"}}));
  EXPECT_EQ(groups(chunk(1)), (std::vector<Group>{{{7}, "/p"}, {{8}, "/q"}}));
  EXPECT_EQ(groups(chunk(2)), (std::vector<Group>{{{9}, "/q"}}));
}

// The limit of 10 leaves the spelling of the path as the only thing that can separate the two.
TEST_F(Chunking, PathsDifferingInCaseAreSeparateMultiInstances) {
  list({{1, "/data/X"}, {2, "/data/x"}}, 10);
  ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); }));
  ASSERT_EQ(cmd_.chunk_list.size, 1);
  EXPECT_EQ(groups(chunk(0)), (std::vector<Group>{{{1}, "/data/X"}, {{2}, "/data/x"}}));
}

TEST_F(Chunking, EmptyListMakesNoChunk) {
  list({}, 3);
  ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); }));
  EXPECT_EQ(cmd_.chunk_list.size, 0);
}

}  // namespace

namespace {

class Write_Locks : public Chunking {};

// Three spellings of one existing folder lead to one set of locks, while two missing folders that
// differ in case keep a set each.
TEST_F(Write_Locks, EntriesOfOneFolderShareTheirLocks) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char folder[] = "/tmp/belu_locksXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string same = std::string(folder) + "/";
  // Goes up to the parent and back down by the last path component, so the text differs but the
  // folder is the same.
  const std::string other = std::string(folder) + "/../" + (std::strrchr(folder, '/') + 1);
  list({{1, folder},
        {2, same.c_str()},
        {3, other.c_str()},
        {4, "/no/such/Folder"},
        {5, "/no/such/folder"}},
       10);
  // The run opens every data path's folder before it sets up the instances.
  char error[RESULT_SET_ERROR_SIZE];
  for (const char* path : {static_cast<const char*>(folder), same.c_str(), other.c_str()}) {
    ASSERT_NE(result_set_open(path, error, sizeof error), nullptr) << error;
  }
  ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); }));
  Instance_Write_Locks* a = belu_write_locks_for_path(&cmd_, folder);
  // Without this check the comparisons below could pass on null pointers.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(belu_write_locks_for_path(&cmd_, same.c_str()), a);
  EXPECT_EQ(belu_write_locks_for_path(&cmd_, other.c_str()), a);
  Instance_Write_Locks* upper = belu_write_locks_for_path(&cmd_, "/no/such/Folder");
  Instance_Write_Locks* lower = belu_write_locks_for_path(&cmd_, "/no/such/folder");
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  // One entry for the three spellings and two for the missing folders, from five instances.
  EXPECT_EQ(cmd_.all_instances->write_locks_by_path.count, 3);
  for (Write_Lock_Slot* slot :
       {&a->bid_price_slot, &a->bid_price_vector_slot, &a->ocpn_rev_fcst_slot, &a->overbooking_slot,
        &a->price_decision_slot, &a->protection_level_slot, &a->status_slot,
        &a->dq_messages_slot}) {
    EXPECT_NE(slot->lock, nullptr);
    // The flag starts at 1, since nothing has been written through the slot yet.
    EXPECT_EQ(slot->first_write, 1);
  }
  result_set_close_all();
  // rmdir removes only an empty folder, which holds here because the test writes no table.
  rmdir(folder);
}

// The ids are listed out of order, so a lookup by list position would return the wrong instance.
TEST_F(Write_Locks, MapsHoldEveryInstanceById) {
  list({{3, "/p"}, {1, "/p"}, {2, "/q"}}, 10);
  ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); }));
  Hash_Map& by_id = cmd_.all_instances->instances_by_id;
  EXPECT_EQ(by_id.count, 3);
  for (int id : {1, 2, 3}) {
    auto* instance = static_cast<Belu_Instance*>(
        hash_map_get(&by_id.buckets, &by_id.count, &by_id.bucket_count,
                     static_cast<Hash_Map_Key>(id), by_id.hash_fn, by_id.equal_fn));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->id, id);
  }
  EXPECT_NE(belu_placeholder_instance, nullptr);
  // No data path holds forecast instances before they are read.
  Data_Path_Index* index = belu_data_path_index(&cmd_);
  // Three instances on /p, /p and /q give two paths, as a repeated path is indexed once.
  ASSERT_EQ(index->path_count, 2);
  for (int32_t p = 0; p < index->path_count; ++p) EXPECT_EQ(index->forecasts[p], nullptr);
}

}  // namespace
