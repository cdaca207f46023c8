// The test extension's containers: bit arrays, ordered, period and interval lookups, and the
// additions to array lists, hash maps, linked lists and reverse maps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/array_list.h"
#include "base/linked_list.h"
#include "base/memory.h"
#include "support/base_fixture.h"
#include "testext/bit_array.h"
#include "testext/container_additions.h"
#include "testext/interval_array.h"
#include "testext/period_array.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Drives each container through its plain C-style interface, where a list or map travels as
// separate addresses of data, size and capacity. The list helpers build lists on the fixture's
// pool, and expect_failed_check runs a call that must fail and then reads the journal for what it
// printed. A list from new_list belongs to the test, which hands it back with free_array_list.
class Containers_Test : public belu_test::Base_Test {
 protected:
  // Runs fn, expecting it to print printed (when given) and then fail the check expression.
  void expect_failed_check(const std::function<void()>& fn, const std::string& expression,
                           const std::string& printed = "") {
    // Several tests expect the same expression more than once, so text left by an earlier failure
    // would satisfy the search below even if this call printed nothing.
    journal().clear();
    EXPECT_FALSE(guarded(fn)) << expression;
    const std::string text = journal().text();
    EXPECT_THAT(text, HasSubstr("Assertion failed: " + expression));
    // An empty string is a substring of any text, so matching it would prove nothing.
    if (!printed.empty()) {
      EXPECT_THAT(text, HasSubstr(printed));
    }
  }

  // With by_value 1 the array holds the elements' own bytes, type_size each; with 0 it holds
  // pointers, and callers pass sizeof(void*) as the size.
  Array_List_Struct new_list(int32_t by_value, uint64_t type_size, int32_t capacity = 1) {
    Array_List_Struct list{nullptr, 0, capacity, by_value, type_size, pool()};
    init_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.by_value,
                    list.pool, __FILE__, __LINE__);
    return list;
  }
  // For a by-value list element is the address of the value to copy; for a pointer list it is the
  // pointer to store. The position -1 puts it at the end. The list comes by reference because
  // growing can change data and capacity.
  void append(Array_List_Struct& list, void* element) {
    insert_array_list(&list.data, &list.size, &list.capacity, element, -1, list.type_size,
                      list.by_value, list.pool, __FILE__, __LINE__);
  }
  std::vector<int32_t> ints(const Array_List_Struct& list) {
    // Valid only for by-value lists of int32_t, as the cast reads the storage directly. The result
    // is a copy of the first size elements and ignores spare capacity.
    const auto* v = static_cast<const int32_t*>(list.data);
    return std::vector<int32_t>(v, v + list.size);
  }
};

// ---- bit arrays

TEST_F(Containers_Test, BitArrayLengthsStorageAndFreshBits) {
  struct Case {
    int length;
    int bytes;
  };
  // The byte count is the length divided by 8, rounded up: 8 bits fit in 1 byte, 9 need 2, 33 need
  // (33 + 7) / 8 = 5. The lengths sit on both sides of byte limits, where rounding goes wrong
  // first.
  for (const Case& c : {Case{1, 1}, Case{2, 1}, Case{4, 1}, Case{7, 1}, Case{8, 1}, Case{9, 2},
                        Case{31, 4}, Case{32, 4}, Case{33, 5}, Case{1000, 125}}) {
    Bit_Array* ba = bit_array_create(c.length);
    EXPECT_EQ(bit_array_length(ba), c.length);
    EXPECT_EQ(compute_internal_array_length(ba), c.bytes) << c.length;
    // ASSERT leaves the test at the first bad bit, so a wrong array of 1000 bits gives one message
    // and not hundreds.
    for (int i = 0; i < c.length; ++i) ASSERT_EQ(bit_array_get(ba, i), 0) << c.length << " " << i;
    bit_array_destroy(ba);
  }
}

// Bit i lives in byte i / 8 with the weight 1 << (i % 8). Bits 0 and 3 therefore give 1 + 8 = 0x09
// in the first byte, and bit 8 gives 0x01 in the second.
TEST_F(Containers_Test, BitArrayBitsSitLeastSignificantFirstAndSpareBitsStayZero) {
  Bit_Array* left = bit_array_create(9);
  Bit_Array* right = bit_array_create(9);
  bit_array_set(left, 0, 1);
  bit_array_set(left, 3, 7);  // any non-zero value sets
  bit_array_set(left, 8, 1);
  EXPECT_EQ(left->bits[0], 0x09);
  EXPECT_EQ(left->bits[1], 0x01);
  // Besides testing the clearing of a single bit, this removes the one odd bit from the left
  // array. If it stayed, the AND below would leave 0x08 instead of 0.
  bit_array_set(left, 3, 0);
  EXPECT_EQ(left->bits[0], 0x01);

  // Even bits on the left, odd on the right: AND clears every bit, OR sets every bit and
  // leaves the seven spare bits of the second byte 0.
  for (int i = 0; i < 9; ++i) bit_array_set(i % 2 == 0 ? left : right, i, 1);
  // The left bytes are now 0x55, 0x01 and the right ones 0xAA, 0x00, so they share no bit.
  bit_array_and(left, right);
  EXPECT_EQ(left->bits[0], 0x00);
  EXPECT_EQ(left->bits[1], 0x00);
  // The AND wrote its result into the left array, so the even bits have to be set again before the
  // OR: 0x55 | 0xAA = 0xFF and 0x01 | 0x00 = 0x01.
  for (int i = 0; i < 9; i += 2) bit_array_set(left, i, 1);
  bit_array_or(left, right);
  EXPECT_EQ(left->bits[0], 0xFF);
  EXPECT_EQ(left->bits[1], 0x01);
  EXPECT_EQ(right->bits[0], 0xAA);  // the right array is unchanged
  bit_array_clear(left);
  EXPECT_EQ(left->bits[0] | left->bits[1], 0);
  bit_array_destroy(left);
  bit_array_destroy(right);
  bit_array_destroy(nullptr);
}

TEST_F(Containers_Test, BitArrayChecksLengthsAndIndexes) {
  expect_failed_check([] { bit_array_create(0); }, "length > 0");
  expect_failed_check([] { bit_array_create(-3); }, "length > 0");

  // Eight bits fill one byte exactly, so index 8 is the first one outside both the length and the
  // storage.
  Bit_Array* ba = bit_array_create(8);
  expect_failed_check([&] { bit_array_set(ba, 8, 1); }, "index >= 0 && index < this->length",
                      "Error: invalid index (8) for bit array of length 8");
  expect_failed_check([&] { bit_array_set(ba, -1, 1); }, "index >= 0 && index < this->length",
                      "Error: invalid index (-1) for bit array of length 8");
  expect_failed_check([&] { bit_array_get(ba, 8); }, "index < this->length");
  // Only the upper bound is checked on reads; a negative index reads no bit.
  bit_array_set(ba, 7, 1);
  EXPECT_EQ(bit_array_get(ba, -1), 0);
  EXPECT_EQ(bit_array_get(ba, -8), 0);

  // One bit longer than ba. Each operation gets the pair in a different order, and the message
  // must name the left length first.
  Bit_Array* other = bit_array_create(9);
  expect_failed_check([&] { bit_array_and(ba, other); }, "left->length == right->length",
                      "Error: bit arrays do not have the same length (8, 9)");
  expect_failed_check([&] { bit_array_or(other, ba); }, "left->length == right->length",
                      "Error: bit arrays do not have the same length (9, 8)");
  // 0x80 is bit 7, set above. The other array is all zero, so an AND that worked before checking
  // the lengths would have left 0x00 here.
  EXPECT_EQ(ba->bits[0], 0x80);  // a refused AND changed nothing
  bit_array_destroy(ba);
  bit_array_destroy(other);
}

// ---- ordered, period and interval lists

int32_t compare_first_int(void* a, void* b) {
  // Reads only the leading int32_t on either side, so one function can compare whole elements,
  // keys and a bare day number. Comparing instead of subtracting avoids overflow for values far
  // apart.
  const int32_t x = *static_cast<int32_t*>(a);
  const int32_t y = *static_cast<int32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
// Declares every pair equal, which takes the order away from a search. The period and interval
// tests use it to bring their lookups to an element that starts too late.
int32_t compare_equal(void*, void*) {
  return 0;
}
// Serves as the key callback where the element is its own key, which works because the sort field
// comes first in Keyed and Period.
void* identity(void* element) {
  return element;
}

// The tag tells elements with equal keys apart. Two int32_t fields leave no padding, which matters
// where find_array_list compares whole elements byte by byte.
struct Keyed {
  int32_t key;
  int32_t tag;
};

// start_dt must stay first, since compare_first_int sorts by it. The lookup gets no callback for
// the end day, so the order of the two dates matters as well. The end day is exclusive.
struct Period {
  int32_t start_dt;
  int32_t end_dt;
  int32_t x;
};

TEST_F(Containers_Test, OrderedInsertSortsAndPutsTheNewestOfEqualKeysFirst) {
  Array_List_Struct list = new_list(1, sizeof(Keyed));
  int tag = 0;
  // The tags count the insertions from 0, so key 2 gets tag 0, the first 1 gets tag 1 and -4 gets
  // tag 6.
  for (int32_t key : {2, 1, 0, 1, 5, 1, -4}) {
    // This element dies at the end of each turn, so the list must keep a copy of its bytes and not
    // its address.
    Keyed e{key, tag++};
    insert_ordered_array(&list.data, &list.size, &list.capacity, &e, list.type_size, 1,
                         compare_first_int, identity, list.pool, __FILE__, __LINE__);
  }
  std::vector<std::pair<int, int>> got;
  for (int32_t i = 0; i < list.size; ++i) {
    const auto* e = static_cast<Keyed*>(get_element_array_list(list.data, i, list.type_size, 1));
    got.emplace_back(e->key, e->tag);
  }
  // The three 1s were inserted as tags 1, 3 and 5: the latest stands first.
  EXPECT_THAT(got, ElementsAre(std::pair{-4, 6}, std::pair{0, 2}, std::pair{1, 5}, std::pair{1, 3},
                               std::pair{1, 1}, std::pair{2, 0}, std::pair{5, 4}));
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
}

TEST_F(Containers_Test, FloorAndPeriodLookupsAtTheirEnds) {
  Array_List_Struct list = new_list(1, sizeof(Period));
  // The floor is the last element whose start is not after the day. It takes the address of the
  // day as its key, while the period lookup below takes the day by value and also tests the end.
  auto floor = [&](int32_t day) {
    return static_cast<Period*>(find_floor_ordered_array(&list.data, &list.size, list.type_size, 1,
                                                         compare_first_int, identity, &day));
  };
  auto period = [&](int32_t day) {
    return static_cast<Period*>(find_period_array(&list.data, &list.size, list.type_size, 1,
                                                  compare_first_int, identity, day));
  };
  EXPECT_EQ(floor(3), nullptr);  // an empty list
  EXPECT_EQ(period(3), nullptr);

  // Inserted with the later start first, so the list has to sort them. Each x repeats the start
  // day and thereby shows which period was found.
  for (Period p : {Period{2, 12, 2}, Period{0, 10, 0}}) {
    insert_ordered_array(&list.data, &list.size, &list.capacity, &p, list.type_size, 1,
                         compare_first_int, identity, list.pool, __FILE__, __LINE__);
  }
  struct Case {
    int32_t day;
    int32_t floor_x;  // -1: none
    int32_t period_x;
  };
  // Day -1 lies before both starts. Day 2 already belongs to the period that starts on it. Day 12
  // still has a floor, the start at 2, but no period, because [2, 12) has just ended.
  for (const Case& c : {Case{-1, -1, -1}, Case{0, 0, 0}, Case{1, 0, 0}, Case{2, 2, 2},
                        Case{5, 2, 2}, Case{11, 2, 2}, Case{12, 2, -1}, Case{700, 2, -1}}) {
    Period* f = floor(c.day);
    Period* p = period(c.day);
    EXPECT_EQ(f == nullptr ? -1 : f->x, c.floor_x) << c.day;
    EXPECT_EQ(p == nullptr ? -1 : p->x, c.period_x) << c.day;
  }
  // Day 10 ends [0, 10) but lies in [2, 12), the floor of the later start.
  EXPECT_EQ(period(10)->x, 2);

  // Callbacks that do not order the list find a period that starts after the day.
  expect_failed_check(
      [&] {
        // The search must settle on the period starting on day 2 for the check to fail, as 2 <= 1
        // is false; the one starting on day 0 would pass for day 1.
        find_period_array(&list.data, &list.size, list.type_size, 1, compare_equal, identity, 1);
      },
      "e->start_dt <= dt");
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
}

TEST_F(Containers_Test, IntervalLookupsAtTheirEnds) {
  // The dates sit behind a pointer here, so the key comes from interval_array_key and not from the
  // element itself.
  struct Element {
    Interval* interval;
    int32_t x;
  };
  Array_List_Struct list = new_list(0, sizeof(void*));
  // The arguments are owner, reference, kind, start and end, so this interval covers days 7 to 13
  // and the next one days 21 to 27.
  Interval* week = interval_create(0, 1, 5, 7, 14);
  Interval* later = interval_create(0, 2, 5, 21, 28);
  EXPECT_EQ(week->interval_ref, 1);
  EXPECT_EQ(week->interval_kind, 5);
  EXPECT_EQ(week->interval_owner, 0);
  Element a{later, 2};
  Element b{week, 1};
  // The list stores the addresses of a and b, which must outlive it. That is why the lookups can
  // be compared with &a and &b directly.
  for (Element* e : {&a, &b}) {
    insert_ordered_array(&list.data, &list.size, &list.capacity, e, list.type_size, 0,
                         compare_first_int, interval_array_key, list.pool, __FILE__, __LINE__);
  }
  EXPECT_EQ(get_element_array_list(list.data, 0, list.type_size, 0), &b);
  auto find = [&](int32_t day) {
    return static_cast<Element*>(find_interval_array(&list.data, &list.size, list.type_size, 0,
                                                     compare_first_int, interval_array_key, day));
  };
  EXPECT_EQ(find(6), nullptr);
  EXPECT_EQ(find(7), &b);
  EXPECT_EQ(find(13), &b);
  EXPECT_EQ(find(14), nullptr);  // the gap between the intervals
  EXPECT_EQ(find(21), &a);
  EXPECT_EQ(find(28), nullptr);
  EXPECT_EQ(find(700), nullptr);
  expect_failed_check(
      [&] {
        // With all comparisons equal the search ends at the interval starting on day 21, and 21 <=
        // 8 fails. The interval starting on day 7 would have passed.
        find_interval_array(&list.data, &list.size, list.type_size, 0, compare_equal,
                            interval_array_key, 8);
      },
      "e->interval->start_dt <= dt");
  // This frees only the array of pointers. The intervals are allocations of their own and are
  // released one by one, with their size.
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
  base_free(week, sizeof(Interval), __FILE__, __LINE__);
  base_free(later, sizeof(Interval), __FILE__, __LINE__);
}

// ---- array-list additions

TEST_F(Containers_Test, DistinctKeepsOrderWithoutRepeatsAndTakesMapOrderWithThem) {
  // Without repeats the input order survives, whereas a list with repeats comes back in the bucket
  // order of the map used to find them. Callers cannot rely on first-seen order.
  Array_List_Struct list = new_list(1, sizeof(int32_t), 10);
  for (int32_t v : {7, 3, 9}) append(list, &v);
  distinct_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(7, 3, 9));

  // 1, 2, 3 with repeats: a map of 8 buckets where the mixed hashes put 3, 2 and 1 in buckets
  // 4, 6 and 7 (computed apart from the map's code).
  list.size = 0;
  for (int32_t v : {1, 2, 3, 1, 2, 2}) append(list, &v);
  // Removing repeats cuts the size from 6 to 3 but must leave the capacity, which still describes
  // the allocated storage.
  const int32_t capacity = list.capacity;
  distinct_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(3, 2, 1));
  EXPECT_EQ(list.capacity, capacity);

  // A negative value survives the trip through the 64-bit key.
  list.size = 0;
  // Seven values, five of them distinct; the expected order is again that of the buckets.
  for (int32_t v : {5, 9, 5, 1, 9, 30, -1}) append(list, &v);
  distinct_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(5, 9, 30, -1, 1));
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);

  // Small integers stand in as addresses and are never dereferenced, so this shows that pointer
  // lists are compared by address alone.
  Array_List_Struct pointers = new_list(0, sizeof(void*));
  for (uintptr_t v : {1, 2, 2, 3, 1}) append(pointers, reinterpret_cast<void*>(v));
  distinct_array_list(&pointers.data, &pointers.size, &pointers.capacity, pointers.type_size, 0);
  const auto* p = static_cast<void* const*>(pointers.data);
  EXPECT_THAT(std::vector<void*>(p, p + pointers.size),
              ElementsAre(reinterpret_cast<void*>(3), reinterpret_cast<void*>(2),
                          reinterpret_cast<void*>(1)));
  free_array_list(&pointers.data, &pointers.size, &pointers.capacity, pointers.type_size,
                  pointers.pool);

  // An int64_t takes 8 bytes where by-value lists must have elements of sizeof(int), so a single
  // element is enough to fail the check.
  Array_List_Struct wide = new_list(1, sizeof(int64_t));
  int64_t v = 4;
  append(wide, &v);
  expect_failed_check(
      [&] { distinct_array_list(&wide.data, &wide.size, &wide.capacity, wide.type_size, 1); },
      "sizeof(int) == type_size", "Only supported value types for distinct: int");
}

TEST_F(Containers_Test, FindReturnsTheLastEqualElementAndClearZeroesTheCapacity) {
  Array_List_Struct list = new_list(1, sizeof(Keyed), 4);
  // {1, 1} stands at indexes 0 and 2, and the result must be 2. The last element shares the key
  // but has another tag, so it does not match.
  for (Keyed e : {Keyed{1, 1}, Keyed{2, 2}, Keyed{1, 1}, Keyed{1, 2}}) append(list, &e);
  Keyed wanted{1, 1};
  EXPECT_EQ(find_array_list(&list.data, &list.size, &wanted, list.type_size, 1), 2);
  Keyed absent{2, 1};  // equal keys are not enough: every byte counts
  EXPECT_EQ(find_array_list(&list.data, &list.size, &absent, list.type_size, 1), -1);

  Keyed extra{9, 9};
  append(list, &extra);  // grows past 4
  // Clearing must zero the whole capacity, not just the used part. Only a list with unused slots
  // can show the difference.
  ASSERT_GT(list.capacity, list.size);
  clear_array_list(list.data, &list.size, list.capacity, list.type_size);
  EXPECT_EQ(list.size, 0);
  const auto* bytes = static_cast<const unsigned char*>(list.data);
  const size_t all = static_cast<size_t>(list.capacity) * list.type_size;
  // The number of zero bytes equals the total only if every byte is zero.
  EXPECT_EQ(std::count(bytes, bytes + all, 0), static_cast<std::ptrdiff_t>(all));
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);

  Array_List_Struct pointers = new_list(0, sizeof(void*));
  // Both variables hold 0, so only their addresses differ. A search that compared the pointed-to
  // values would find index 2 for b as well, instead of 1.
  int a = 0;
  int b = 0;
  for (void* e : {static_cast<void*>(&a), static_cast<void*>(&b), static_cast<void*>(&a)}) {
    append(pointers, e);
  }
  EXPECT_EQ(find_array_list(&pointers.data, &pointers.size, &a, pointers.type_size, 0), 2);
  EXPECT_EQ(find_array_list(&pointers.data, &pointers.size, &b, pointers.type_size, 0), 1);
  EXPECT_EQ(find_array_list(&pointers.data, &pointers.size, nullptr, pointers.type_size, 0), -1);
  free_array_list(&pointers.data, &pointers.size, &pointers.capacity, pointers.type_size,
                  pointers.pool);
}

// ---- hash-map additions

uint32_t same_bucket(Hash_Map_Key) {
  // A constant hash forces all keys into one chain, which lets the test choose whether it removes
  // the head, the middle or the end.
  return 42;
}

// The release callback is a plain function without a context argument, so it records into this
// shared vector. Each test clears it before use, or keys from an earlier test would be counted.
std::vector<Hash_Map_Key> released_keys;
void record_key(ZRPool*, Hash_Map_Key key) {
  released_keys.push_back(key);
}

std::vector<Hash_Map_Key> keys_of(Hash_Map& map) {
  std::vector<Hash_Map_Key> keys;
  // The iterator advances through its own address, and has_next must hold before each call of
  // next. Keys come out in bucket order, and in chain order within a bucket.
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
    keys.push_back(it.next(&it)->key);
  }
  return keys;
}

TEST_F(Containers_Test, RemoveTakesOneEntryOutOfItsChain) {
  Hash_Map map{};
  // The bucket count must be set before the init call, which reads it to size the table.
  map.bucket_count = 64;
  hash_map_init(&map.buckets, &map.count, &map.bucket_count, pool(), __FILE__, __LINE__);
  int value = 0;
  // One chain, newest first: 4, 3, 2, 1.
  for (Hash_Map_Key k : {1, 2, 3, 4}) {
    hash_map_put(&map.buckets, &map.count, &map.bucket_count, k, &value, same_bucket,
                 hash_map_int_equal, pool(), nullptr, __FILE__, __LINE__);
  }
  // Returns 1 when an entry was taken out and 0 when the key was absent.
  auto remove = [&](Hash_Map_Key k) {
    return hash_map_remove_custom(&map.buckets, &map.count, &map.bucket_count, k, same_bucket,
                                  hash_map_int_equal, pool(), record_key);
  };
  released_keys.clear();
  EXPECT_EQ(remove(3), 1);
  EXPECT_EQ(map.count, 3);
  EXPECT_EQ(remove(3), 0);
  EXPECT_EQ(map.count, 3);
  EXPECT_EQ(remove(4), 1);  // the head of the chain
  EXPECT_EQ(remove(1), 1);  // its end
  EXPECT_EQ(remove(99), 0);
  // The keys appear in order of removal. The second remove(3) and remove(99) left no trace, so the
  // callback runs only for entries really removed.
  EXPECT_THAT(released_keys, ElementsAre(3u, 4u, 1u));
  EXPECT_THAT(keys_of(map), ElementsAre(2u));
  // Key 2 has lost both its neighbours, and must still be reachable from the bucket with its value
  // pointer intact.
  EXPECT_EQ(
      hash_map_get(&map.buckets, &map.count, &map.bucket_count, 2, same_bucket, hash_map_int_equal),
      &value);
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, pool(), nullptr);
}

TEST_F(Containers_Test, ClearEmptiesTheMapAndKeepsItUsable) {
  Hash_Map map{};
  map.bucket_count = 4;
  hash_map_init(&map.buckets, &map.count, &map.bucket_count, pool(), __FILE__, __LINE__);
  int value = 0;
  for (Hash_Map_Key k = 0; k < 10; ++k) {
    hash_map_put(&map.buckets, &map.count, &map.bucket_count, k, &value, hash_map_int_hash,
                 hash_map_int_equal, pool(), nullptr, __FILE__, __LINE__);
  }
  // Taken after the ten insertions because the map may have grown from its 4 buckets by then;
  // clearing must keep whatever size it reached.
  const int32_t buckets = map.bucket_count;
  released_keys.clear();
  hash_map_clear_custom(&map.buckets, &map.count, &map.bucket_count, pool(), record_key);
  EXPECT_EQ(map.count, 0);
  EXPECT_EQ(map.bucket_count, buckets);
  EXPECT_EQ(released_keys.size(), 10u);
  EXPECT_FALSE(hash_map_iterator(map.buckets, map.bucket_count).has_next);
  // Inserting after the clear shows that the emptied buckets hold no leftover chains.
  hash_map_put(&map.buckets, &map.count, &map.bucket_count, 77, &value, hash_map_int_hash,
               hash_map_int_equal, pool(), nullptr, __FILE__, __LINE__);
  EXPECT_EQ(map.count, 1);
  EXPECT_THAT(keys_of(map), ElementsAre(77u));
  // The release callback is optional, so null must work with an entry present.
  hash_map_clear_custom(&map.buckets, &map.count, &map.bucket_count, pool(), nullptr);
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, pool(), nullptr);
}

// ---- linked-list additions

struct Node {
  // The list functions receive nodes as void pointers, so the links must come first, prev before
  // next, with the payload behind them.
  Node* prev;
  Node* next;
  int value;
};

TEST_F(Containers_Test, LinkedListPrependGetAndLength) {
  void* head = nullptr;
  void* tail = nullptr;
  EXPECT_EQ(linked_list_length(head), 0);
  EXPECT_EQ(linked_list_get(head, 0), nullptr);

  Node one{nullptr, nullptr, 1}, two{nullptr, nullptr, 2}, zero{nullptr, nullptr, 0};
  Node first{nullptr, nullptr, -1};
  linked_list_prepend(&head, &tail, &first);  // into an empty list
  EXPECT_EQ(head, &first);
  EXPECT_EQ(tail, &first);
  // The nodes live on the stack, so dropping both pointers is enough to start over with an empty
  // list. Both must be reset together, as the check at the end of this test shows.
  head = tail = nullptr;

  linked_list_append(&head, &tail, &one);
  linked_list_append(&head, &tail, &two);
  linked_list_prepend(&head, &tail, &zero);
  EXPECT_EQ(linked_list_length(head), 3);
  EXPECT_EQ(linked_list_get(head, 0), &zero);
  EXPECT_EQ(linked_list_get(head, 1), &one);
  EXPECT_EQ(linked_list_get(head, 2), &two);
  EXPECT_EQ(linked_list_get(head, 3), nullptr);
  // An index below 0 gives the head, just as 0 does, while one past the end gives null.
  EXPECT_EQ(linked_list_get(head, -2), &zero);
  EXPECT_EQ(zero.prev, nullptr);
  // Prepending must also link the old head back to the new node, and leave the tail where it was.
  EXPECT_EQ(one.prev, &zero);
  EXPECT_EQ(tail, &two);

  void* no_head = nullptr;
  // A null head with a tail still set is a contradictory list, and prepending must refuse it
  // instead of overwriting the tail.
  void* stale_tail = &two;
  expect_failed_check([&] { linked_list_prepend(&no_head, &stale_tail, &first); }, "*tail == NULL");
}

// ---- reverse maps

TEST_F(Containers_Test, ReverseMapFromAListLeavesTheListAlone) {
  Array_List_Struct list = new_list(1, sizeof(int32_t), 7);
  for (int32_t id : {1, 2, 3, 4, 10, 7, 5}) append(list, &id);
  REVERSE_MAP* map = reverse_map_create_from_list(&list);
  EXPECT_EQ(map->max_keys, 7);
  EXPECT_EQ(map->max_value, 10);
  // Indexes follow the sorted ids 1, 2, 3, 4, 5, 7, 10 and not the list order: 10 gets index 6,
  // although it stands at position 4 in the list, and index 5 belongs to 7.
  EXPECT_EQ(reverse_map_get_index(10, map), 6);
  EXPECT_EQ(reverse_map_get_key(5, map), 7);
  EXPECT_THAT(ints(list), ElementsAre(1, 2, 3, 4, 10, 7, 5));
  reverse_map_destroy(map);

  // No list gives no map, while an empty list gives a real map that answers -1 for any id asked
  // and still has to be destroyed.
  EXPECT_EQ(reverse_map_create_from_list(nullptr), nullptr);
  list.size = 0;
  REVERSE_MAP* empty = reverse_map_create_from_list(&list);
  EXPECT_EQ(empty->max_keys, 0);
  EXPECT_EQ(reverse_map_get_index(1, empty), -1);
  reverse_map_destroy(empty);
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
}

TEST_F(Containers_Test, ReverseMapDestroyGivesBackEveryByteOfEachForm) {
  auto built = [](std::vector<int32_t> ids) {
    int32_t none = 0;
    // The data pointer of an empty vector may be null, so a dummy address is passed together with
    // the size 0.
    return reverse_map_create_from_array(ids.empty() ? &none : ids.data(),
                                         static_cast<int32_t>(ids.size()));
  };
  struct Case {
    const char* form;
    std::function<REVERSE_MAP*()> make;
  };
  const Case cases[] = {
      {"plain array",
       [&] {
         return built({1, 2, 3, 4, 10, 7, 5});
       }},
      {"array with offset",
       [&] {
         return built({5000, 5003, 5001});
       }},
      {"hash",
       [&] {
         return built({1, 2, 300000});
       }},
      {"hash of an id below 1",
       [&] {
         return built({0, 4});
       }},
      {"grown by adding",
       [] {
         // Created for 2 keys and then given 7, so destroying it must return the storage as grown
         // and not as first allocated.
         REVERSE_MAP* map = reverse_map_create(2);
         for (int32_t id : {1, 2, 3, 4, 10, 7, 5}) reverse_map_add(map, id);
         return map;
       }},
      {"made for none, never added to", [] { return reverse_map_create(0); }},
      {"empty", [&] { return built({}); }},
  };
  for (const Case& c : cases) {
    const double before = base_memory_total_bytes();
    REVERSE_MAP* map = c.make();
    // Without this check, a form that allocated nothing would pass the comparison after the
    // destroy without testing it.
    EXPECT_GT(base_memory_total_bytes(), before) << c.form;
    reverse_map_destroy(map);
    // Exact equality works because the total is a whole number of bytes, which a double holds
    // exactly up to 2^53. A wrong size passed on release would show here as a difference.
    EXPECT_EQ(base_memory_total_bytes(), before) << c.form;
  }
  reverse_map_destroy(nullptr);
}

}  // namespace
