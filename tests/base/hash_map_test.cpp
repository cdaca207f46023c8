// Tests of base/hash_map.h: the engine's associative container: a chained hash table with a
// power-of-two number of buckets, integer or text keys and caller-owned values.
#include "base/hash_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/base_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The key holds the address of the text, not a copy, so the text must live as long as the entry
// does.
Hash_Map_Key text_key(const char* text) {
  return static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(text));
}
const char* key_text(Hash_Map_Key key) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(key));
}

class HashMapTest : public belu_test::Base_Test {
 protected:
  // Clears the journal first, so the text found there was written by this call.
  void expect_assertion(const std::function<void()>& fn, const std::string& text) {
    journal().clear();
    EXPECT_FALSE(guarded(fn));
    EXPECT_THAT(journal().text(), HasSubstr(text));
  }

  // bucket_count goes in as the wanted number and comes back as the number really allocated. The
  // pool has to be set before, because the bucket array is taken from it.
  void init(Hash_Map* map, int32_t wanted, Hash_Map_Hash_Fn hash_fn = hash_map_int_hash,
            Hash_Map_Equal_Fn equal_fn = hash_map_int_equal) {
    *map = Hash_Map{};
    map->bucket_count = wanted;
    map->hash_fn = hash_fn;
    map->equal_fn = equal_fn;
    map->pool = pool();
    hash_map_init(&map->buckets, &map->count, &map->bucket_count, map->pool, __FILE__, __LINE__);
  }
  // Buckets, count and bucket number are passed by address because a put may grow the table and
  // replace all three. Without a key function a replaced key is simply dropped, which suits
  // integers and literals.
  void put(Hash_Map* map, Hash_Map_Key key, void* value, Hash_Map_Key_Fn old_key_fn = nullptr) {
    hash_map_put(&map->buckets, &map->count, &map->bucket_count, key, value, map->hash_fn,
                 map->equal_fn, map->pool, old_key_fn, __FILE__, __LINE__);
  }
  void* get(Hash_Map* map, Hash_Map_Key key) {
    return hash_map_get(&map->buckets, &map->count, &map->bucket_count, key, map->hash_fn,
                        map->equal_fn);
  }
  static std::vector<Hash_Map_Key> keys_in_order(Hash_Map* map) {
    std::vector<Hash_Map_Key> keys;
    Hash_Map_Iterator it = hash_map_iterator(map->buckets, map->bucket_count);
    while (it.has_next) keys.push_back(it.next(&it)->key);
    return keys;
  }
};

// Turns a number into a pointer that is stored and compared but never followed. The tests avoid 0,
// since its null pointer would look like a key that was not found.
void* value_of(intptr_t v) {
  return reinterpret_cast<void*>(v);
}

TEST_F(HashMapTest, InitRoundsUpToAPowerOfTwo) {
  // Powers of two stay as they are, other numbers go up to the next one, and 0 still gives one
  // bucket.
  const std::pair<int32_t, int32_t> cases[] = {{0, 1},   {1, 1},   {2, 2},   {3, 4},
                                               {10, 16}, {16, 16}, {17, 32}, {1000, 1024}};
  for (auto [wanted, buckets] : cases) {
    Hash_Map map;
    init(&map, wanted);
    EXPECT_EQ(map.bucket_count, buckets) << wanted;
    EXPECT_EQ(map.count, 0);
    for (int32_t b = 0; b < map.bucket_count; ++b) EXPECT_EQ(map.buckets[b], nullptr);
  }
}

TEST_F(HashMapTest, BucketsDoubleAtThreeQuarters) {
  // entries after the put -> buckets, starting from one bucket
  const std::pair<int, int32_t> cases[] = {{1, 2},   {2, 4},   {3, 8},   {5, 8},  {6, 16},
                                           {11, 16}, {12, 32}, {23, 32}, {24, 64}};
  // One map grows through all rows. It doubles as soon as the entries reach three quarters of the
  // buckets: with 8 buckets, 5 entries stay and the sixth makes 16; with 16, 11 stay and the
  // twelfth makes 32.
  Hash_Map map;
  init(&map, 0);
  int entries = 0;
  for (auto [count, buckets] : cases) {
    while (entries < count) {
      ++entries;
      put(&map, static_cast<Hash_Map_Key>(entries * 7919), value_of(entries));
    }
    EXPECT_EQ(map.count, count);
    EXPECT_EQ(map.bucket_count, buckets) << count;
  }
  for (int k = 1; k <= entries; ++k) {
    EXPECT_EQ(get(&map, static_cast<Hash_Map_Key>(k * 7919)), value_of(k));
  }
  // All keys are multiples of 7919, so 1 was never put in.
  EXPECT_EQ(get(&map, 1), nullptr);
}

TEST_F(HashMapTest, PutReplacesKeyAndValueOfAnEqualKey) {
  Hash_Map map;
  init(&map, 4, hash_map_string_hash, hash_map_string_equal);
  // Equal texts at two addresses: the map must treat them as one key, while the test can still
  // tell which pointer it holds.
  char first[] = "product";
  char second[] = "product";
  // Static because the callback is a plain function pointer, so its lambda cannot capture. It is
  // cleared because it keeps its content when the test is repeated in one process.
  static std::vector<const char*> released;
  released.clear();
  auto release = [](ZRPool*, Hash_Map_Key key) { released.push_back(key_text(key)); };
  put(&map, text_key(first), value_of(1), release);
  put(&map, text_key(second), value_of(2), release);
  EXPECT_EQ(map.count, 1);
  EXPECT_EQ(get(&map, text_key("product")), value_of(2));
  // Pointers are compared here, not texts: the old key is released once and the new one stays in
  // the map.
  EXPECT_THAT(released, ElementsAre(first));
  Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
  EXPECT_EQ(key_text(it.next(&it)->key), second);
  EXPECT_EQ(it.has_next, 0);
}

TEST_F(HashMapTest, TextHashes) {
  EXPECT_EQ(hash_map_string_hash(text_key("")), 0u);
  EXPECT_EQ(hash_map_string_hash(text_key("ab")), 3105u);  // 97 * 31 + 98
  EXPECT_EQ(hash_map_string_hash(text_key("AB")), 2081u);  // 65 * 31 + 66
  // Folding goes to upper case, so "ab" gets the hash of "AB".
  EXPECT_EQ(hash_map_string_hash_nocase(text_key("ab")), 2081u);
  EXPECT_EQ(hash_map_string_hash_nocase(text_key("aB")), 2081u);
  // Bytes count as unsigned: 0xE9 is 233, not -23.
  EXPECT_EQ(hash_map_string_hash(text_key("\xE9")), 233u);
  // 32-bit wrap: 31^7 * 'a' overflows.
  uint32_t expected = 0;
  for (char c : std::string("aaaaaaaaaa")) expected = expected * 31u + static_cast<uint8_t>(c);
  EXPECT_EQ(hash_map_string_hash(text_key("aaaaaaaaaa")), expected);
  // Both halves are 5, so the result tells how they are used: an exclusive or would give 0 and a
  // sum 10, while the low half gives 5.
  EXPECT_EQ(hash_map_int_hash((uint64_t{5} << 32) + 5), 5u);
}

TEST_F(HashMapTest, CaseFoldingMakesOneKey) {
  Hash_Map nocase;
  init(&nocase, 8, hash_map_string_hash_nocase, hash_map_string_equal_nocase);
  put(&nocase, text_key("Alpha_1"), value_of(1));
  put(&nocase, text_key("aLPHA_1"), value_of(2));
  EXPECT_EQ(nocase.count, 1);
  EXPECT_EQ(get(&nocase, text_key("ALPHA_1")), value_of(2));
  EXPECT_EQ(get(&nocase, text_key("ALPHA_")), nullptr);
  EXPECT_EQ(hash_map_string_equal_nocase(text_key("abc"), text_key("abcd")), 0);
  // '[' and '{' are not letters: no folding between them.
  EXPECT_EQ(hash_map_string_equal_nocase(text_key("["), text_key("{")), 0);

  Hash_Map plain;
  init(&plain, 8, hash_map_string_hash, hash_map_string_equal);
  put(&plain, text_key("Alpha_1"), value_of(1));
  put(&plain, text_key("aLPHA_1"), value_of(2));
  EXPECT_EQ(plain.count, 2);
  EXPECT_EQ(get(&plain, text_key("Alpha_1")), value_of(1));
  EXPECT_EQ(get(&plain, text_key("ALPHA_1")), nullptr);
}

TEST_F(HashMapTest, IntegerKeysCompareAllSixtyFourBits) {
  Hash_Map map;
  init(&map, 4);
  // The low halves are equal, so both keys have the same hash and share a chain. Only the
  // comparison of the full keys keeps them apart.
  Hash_Map_Key high = (uint64_t{1} << 32) + 5;
  put(&map, 5, value_of(1));
  put(&map, high, value_of(2));
  EXPECT_EQ(map.count, 2);
  EXPECT_EQ(get(&map, 5), value_of(1));
  EXPECT_EQ(get(&map, high), value_of(2));
}

TEST_F(HashMapTest, IterationRunsBucketByBucketNewestFirst) {
  // Buckets of the mixed hashes, computed separately: with 4 buckets key 1 -> 3, key 3 -> 0;
  // with 8 buckets 0 -> 0, 6 -> 0, 5 -> 1, 8 -> 3, 1 -> 7.
  Hash_Map four;
  init(&four, 4);
  put(&four, 1, value_of(10));
  put(&four, 3, value_of(30));
  // Bucket 0 comes before bucket 3, so key 3 is first although it was put in last.
  EXPECT_THAT(keys_in_order(&four), ElementsAre(3u, 1u));
  EXPECT_NE(four.buckets[0], nullptr);
  EXPECT_NE(four.buckets[3], nullptr);

  Hash_Map eight;
  init(&eight, 8);
  // Five entries stay below the six at which 8 buckets double. Keys 0 and 6 share bucket 0, and 6
  // comes out first because new entries go to the front of the chain.
  for (Hash_Map_Key k : {0u, 6u, 1u, 8u, 5u}) put(&eight, k, value_of(1));
  EXPECT_EQ(eight.bucket_count, 8);
  EXPECT_THAT(keys_in_order(&eight), ElementsAre(6u, 0u, 5u, 8u, 1u));

  Hash_Map empty;
  init(&empty, 16);
  Hash_Map_Iterator it = hash_map_iterator(empty.buckets, empty.bucket_count);
  EXPECT_EQ(it.has_next, 0);
  EXPECT_EQ(it.e, nullptr);

  Hash_Map_Iterator none = hash_map_iterator(nullptr, 0);
  EXPECT_EQ(none.has_next, 0);
  EXPECT_EQ(none.e, nullptr);
  EXPECT_EQ(none.index, 0);
}

TEST_F(HashMapTest, GrowthRelinksInAFixedOrder) {
  // Expected orders from a separate simulation of the mixing, doubling and front insertion.
  Hash_Map ints;
  init(&ints, 1);
  for (Hash_Map_Key k = 1; k <= 20; ++k) put(&ints, k, value_of(1));
  EXPECT_EQ(ints.bucket_count, 32);
  // A change in the mixing, the growth or the place of insertion alters this order, and with it
  // what code that walks a map sees.
  EXPECT_THAT(keys_in_order(&ints), ElementsAre(5u, 10u, 14u, 20u, 1u, 6u, 9u, 13u, 2u, 17u, 12u,
                                                7u, 3u, 18u, 16u, 11u, 8u, 19u, 4u, 15u));

  std::vector<std::string> texts;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) texts.push_back(std::to_string(i) + "_" + std::to_string(j));
  Hash_Map by_text;
  init(&by_text, 1, hash_map_string_hash, hash_map_string_equal);
  // The vector is complete before the first put, since its growth could move the strings and leave
  // stale addresses in the map. The loop variable is a reference for the same reason: a copy would
  // be gone after each round.
  for (const std::string& t : texts) put(&by_text, text_key(t.c_str()), value_of(1));
  std::vector<std::string> order;
  for (Hash_Map_Key k : keys_in_order(&by_text)) order.push_back(key_text(k));
  EXPECT_THAT(order, ElementsAre("2_2", "3_4", "1_1", "2_3", "3_3", "3_1", "1_2", "1_3", "2_4",
                                 "3_2", "2_1", "1_4"));
}

TEST_F(HashMapTest, FreeReleasesEveryKeyOnce) {
  Hash_Map map;
  init(&map, 2);
  // Fifty keys starting from two buckets force several doublings, so the test also shows that
  // relinking neither loses nor repeats an entry.
  for (Hash_Map_Key k = 100; k < 150; ++k) put(&map, k, value_of(1));
  static std::vector<Hash_Map_Key> released;
  released.clear();
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, map.pool,
                [](ZRPool*, Hash_Map_Key key) { released.push_back(key); });
  // Keys are released in the order of the buckets, so they are sorted before the comparison.
  std::sort(released.begin(), released.end());
  std::vector<Hash_Map_Key> expected;
  for (Hash_Map_Key k = 100; k < 150; ++k) expected.push_back(k);
  EXPECT_EQ(released, expected);
  // The freed map is left with null buckets and zero counts, a state that hash_map_iterator
  // accepts as empty.
  EXPECT_EQ(map.buckets, nullptr);
  EXPECT_EQ(map.count, 0);
  EXPECT_EQ(map.bucket_count, 0);
}

TEST_F(HashMapTest, NullTextKeyFails) {
  // For text a key of 0 is a null pointer, and the check stops before reading it. For integers 0
  // is an ordinary key, used as such in the iteration test.
  expect_assertion([] { hash_map_string_hash(0); }, "Assertion failed: k != 0");
  expect_assertion([] { hash_map_string_hash_nocase(0); }, "Assertion failed: k != 0");
}

}  // namespace
