// Tests of base/reverse_map.h: joins external integer ids to dense indexes 0, 1, 2, ...
#include "base/reverse_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/base_fixture.h"

namespace {

using ::testing::ElementsAre;

// Builds maps from id lists and by single adds, then checks look-ups in both directions against
// the position each id should have. Bulk creation sorts the ids, so a position there is the
// ascending rank; with single adds it is the order of arrival. The tests also read the map's own
// fields, because one interface covers three layouts: a direct array, an array shifted by an
// offset, and a form for ids that suit neither. A missing id gives -1 in all of them. No test
// frees its map.
class ReverseMapTest : public belu_test::Base_Test {};

TEST_F(ReverseMapTest, FormFollowsTheSpreadOfTheIds) {
  // The pairs sit on both sides of each switch. A top id of 999 keeps offset 0, while {1000, 5}
  // gets offset 5 - 1 = 4 and 1000 - 4 = 996 slots. A spread of 100000 (1 to 100001) is still an
  // array, one more is not, and neither is a list whose smallest id is 0 or negative. The last
  // pair spans 4000000000, more than an int32_t difference can hold.
  struct Case {
    std::vector<int32_t> ids;
    int32_t is_array;
    int32_t offset;
    int32_t slots;  // max_value of the array forms
  };
  const Case cases[] = {
      {{3, 1, 2}, 1, 0, 3},        {{999, 5}, 1, 0, 999},      {{1000, 5}, 1, 4, 996},
      {{1, 100001}, 1, 0, 100001}, {{5000, 5002}, 1, 4999, 3}, {{1, 100002}, 0, 0, 0},
      {{0, 7}, 0, 0, 0},           {{-5, 7}, 0, 0, 0},         {{-2000000000, 2000000000}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Creation sorts its input, so it works on a copy. Afterwards front() is the smallest id,
    // back() the largest, and i the expected index of ids[i].
    std::vector<int32_t> ids = c.ids;
    REVERSE_MAP* map = reverse_map_create_from_array(ids.data(), static_cast<int32_t>(ids.size()));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->is_array, c.is_array) << ids[0];
    EXPECT_EQ(map->offset, c.offset) << ids[0];
    EXPECT_EQ(map->max_keys, static_cast<int32_t>(ids.size()));
    if (c.is_array) {
      EXPECT_EQ(map->max_value, c.slots) << ids[0];
      // The array forms keep their bounds less the offset: for {1000, 5} the minimum is 5 - 4 = 1.
      // The other form keeps the ids themselves.
      EXPECT_EQ(map->min_value, ids.front() - c.offset);
    } else {
      EXPECT_EQ(map->max_value, ids.back());
      EXPECT_EQ(map->min_value, ids.front());
    }
    // Every id finds its position in ascending order, and back.
    for (int32_t i = 0; i < static_cast<int32_t>(ids.size()); ++i) {
      EXPECT_EQ(reverse_map_get_index(ids[i], map), i) << ids[i];
      EXPECT_EQ(reverse_map_get_key(i, map), ids[i]);
    }
    // Ids just outside, and inside the range but absent.
    EXPECT_EQ(reverse_map_get_index(ids.front() - 1, map), -1);
    EXPECT_EQ(reverse_map_get_index(ids.back() + 1, map), -1);
    // Skipped where the next id is in the list, as 2 is in {1, 2, 3}; for {5000, 5002} it looks up
    // the gap at 5001.
    if (std::find(ids.begin(), ids.end(), ids.front() + 1) == ids.end()) {
      EXPECT_EQ(reverse_map_get_index(ids.front() + 1, map), -1);
    }
  }
}

TEST_F(ReverseMapTest, PlainFormOfThreeIds) {
  int32_t ids[] = {3, 1, 2};
  REVERSE_MAP* map = reverse_map_create_from_array(ids, 3);
  EXPECT_THAT(ids, ElementsAre(1, 2, 3));  // the caller's array is sorted in place
  EXPECT_EQ(map->is_array, 1);
  EXPECT_EQ(map->max_value, 3);
  // Slot 0 belongs to id 1, so an id's slot is the id less the offset less 1.
  EXPECT_THAT(std::vector<int32_t>(map->index_array, map->index_array + 3), ElementsAre(0, 1, 2));
  EXPECT_EQ(reverse_map_get_index(4, map), -1);
  EXPECT_EQ(reverse_map_get_index(0, map), -1);
  // The smallest int32_t: subtracting from it before a range check would overflow. It is written
  // as a difference because 2147483648 does not fit an int.
  EXPECT_EQ(reverse_map_get_index(-2147483647 - 1, map), -1);
}

TEST_F(ReverseMapTest, OffsetFormStoresKeysLessTheOffset) {
  int32_t ids[] = {5002, 5000};
  REVERSE_MAP* map = reverse_map_create_from_array(ids, 2);
  EXPECT_EQ(map->offset, 4999);
  // 5000 - 4999 = 1 and 5002 - 4999 = 3; reading a key back has to add the offset again.
  EXPECT_THAT(std::vector<int32_t>(map->keys, map->keys + 2), ElementsAre(1, 3));
  EXPECT_EQ(reverse_map_get_key(0, map), 5000);
  EXPECT_EQ(reverse_map_get_key(1, map), 5002);
  EXPECT_EQ(reverse_map_get_index(5001, map), -1);
}

TEST_F(ReverseMapTest, RepeatedIdKeepsTheLaterPosition) {
  // One list for each form: plain, offset (top id 1000 or more) and non-array (negative id). {4,
  // 9, 4} sorts to 4, 4, 9, so 4 holds positions 0 and 1 and a look-up answers 1.
  const std::vector<std::vector<int32_t>> cases = {{4, 9, 4}, {4004, 4009, 4004}, {-4, 9, -4}};
  for (const auto& c : cases) {
    std::vector<int32_t> ids = c;
    REVERSE_MAP* map = reverse_map_create_from_array(ids.data(), 3);
    int32_t low = std::min(c[0], c[1]);
    int32_t high = std::max(c[0], c[1]);
    EXPECT_EQ(map->max_keys, 3);
    EXPECT_EQ(reverse_map_get_index(low, map), 1) << low;
    EXPECT_EQ(reverse_map_get_index(high, map), 2);
    EXPECT_EQ(reverse_map_get_key(0, map), low);
    EXPECT_EQ(reverse_map_get_key(1, map), low);
  }
}

TEST_F(ReverseMapTest, MixedIdsAcrossForms) {
  // Ids spread to 10, 101 and 10100: each keeps its ascending position.
  for (int32_t top : {10, 101, 10100}) {
    // In ascending order this is 1, 2, 3, 4, 5, 7, top, which puts 7 at index 5 and top at 6.
    std::vector<int32_t> ids = {1, 2, 3, 4, top, 7, 5};
    REVERSE_MAP* map = reverse_map_create_from_array(ids.data(), 7);
    EXPECT_EQ(map->max_keys, 7);
    EXPECT_EQ(reverse_map_get_index(top, map), 6);
    EXPECT_EQ(reverse_map_get_key(5, map), 7);
  }
}

TEST_F(ReverseMapTest, NullOrNoIds) {
  EXPECT_EQ(reverse_map_create_from_array(nullptr, 3), nullptr);
  int32_t guard[] = {77};
  // No ids: nothing before or in the array is read, and every look-up misses.
  REVERSE_MAP* map = reverse_map_create_from_array(guard + 1, 0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->max_keys, 0);
  for (int32_t id : {0, 1, 77, -1}) EXPECT_EQ(reverse_map_get_index(id, map), -1);
}

TEST_F(ReverseMapTest, AddedIdsTakeIndexesInOrderOfArrival) {
  REVERSE_MAP* map = reverse_map_create(10);
  EXPECT_EQ(map->is_array, 0);
  EXPECT_EQ(map->key_alloc_size, 10);
  // Eleven ids for ten places, so the last add has to enlarge the key array from 10 to 20.
  const int32_t ids[] = {50, -3, 7, 1000000, 12, 11, 10, 9, 8, 6, 5};
  std::vector<int32_t> counts;
  // An add returns the new count, not the index; the index is the count less 1.
  for (int32_t id : ids) counts.push_back(reverse_map_add(map, id));
  EXPECT_THAT(counts, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  EXPECT_EQ(map->key_alloc_size, 20);
  EXPECT_EQ(map->max_keys, 11);
  EXPECT_EQ(map->max_value, 1000000);
  EXPECT_EQ(map->min_value, -3);
  for (int32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(reverse_map_get_index(ids[i], map), i);
    EXPECT_EQ(reverse_map_get_key(i, map), ids[i]);
  }
  EXPECT_EQ(reverse_map_get_index(4, map), -1);

  // A repeated id answers with its new index; the old slot keeps the id.
  EXPECT_EQ(reverse_map_add(map, 7), 12);
  EXPECT_EQ(reverse_map_get_index(7, map), 11);
  EXPECT_EQ(reverse_map_get_key(2, map), 7);
}

TEST_F(ReverseMapTest, SmallMapGrowsItsKeys) {
  REVERSE_MAP* map = reverse_map_create(2);
  for (int32_t id : {1, 2, 3, 4, 10, 7, 5}) reverse_map_add(map, id);
  EXPECT_EQ(reverse_map_get_index(10, map), 4);
  // Seven ids double the room twice: 2 to 4 at the third, 4 to 8 at the fifth.
  EXPECT_EQ(map->key_alloc_size, 8);

  // Doubling 0 gives 0, so a map created without room needs another way to get its first place.
  REVERSE_MAP* empty = reverse_map_create(0);
  EXPECT_EQ(reverse_map_add(empty, 42), 1);
  EXPECT_EQ(reverse_map_add(empty, 43), 2);
  EXPECT_EQ(reverse_map_get_key(1, empty), 43);
  EXPECT_EQ(reverse_map_get_index(42, empty), 0);
}

TEST_F(ReverseMapTest, QuicksortSortsRanges) {
  std::vector<int32_t> values = {5, 5, 5, -1, 9, 0, 5, 2147483647, -2147483647 - 1, 3};
  // Both bounds are inclusive, hence size - 1. The repeated 5 tests keys equal to the pivot, and
  // the two int32_t extremes would break a comparison made by subtraction.
  reverse_map_quicksort(values.data(), 0, static_cast<int32_t>(values.size()) - 1);
  EXPECT_THAT(values, ElementsAre(-2147483647 - 1, -1, 0, 3, 5, 5, 5, 5, 9, 2147483647));
  std::vector<int32_t> part = {9, 3, 2, 1, 0};
  reverse_map_quicksort(part.data(), 1, 3);
  EXPECT_THAT(part, ElementsAre(9, 1, 2, 3, 0));
}

}  // namespace
