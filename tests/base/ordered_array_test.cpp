// Tests of base/ordered_array.h: in-place quicksort of an array list with a caller's comparison.
#include "base/ordered_array.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/array_list.h"
#include "support/base_fixture.h"

namespace {

using ::testing::HasSubstr;

// Sorts small and large lists through the two entry points and compares the results with known
// orders, then checks that oversized elements and faulty comparisons end in an assertion. The list
// is passed by the address of its data pointer and of its size. A by-value flag of 1 means the
// elements lie in the array itself, 0 that the array holds pointers to them; either way the
// comparison receives pointers to the elements.
class OrderedArrayTest : public belu_test::Base_Test {
 protected:
  // A failed assertion ends the unit of work, which guarded reports as false. The journal is
  // cleared first so that the text found comes from this call.
  void expect_assertion(const std::function<void()>& fn, const std::string& text) {
    journal().clear();
    EXPECT_FALSE(guarded(fn));
    EXPECT_THAT(journal().text(), HasSubstr(text));
  }
};

int g_compare_calls = 0;

int32_t compare_ints(void* a, void* b) {
  ++g_compare_calls;
  int x = *static_cast<int*>(a);
  int y = *static_cast<int*>(b);
  // Comparing instead of subtracting gives the right sign even where the difference would overflow
  // an int.
  return x > y ? 1 : (x < y ? -1 : 0);
}

struct Tagged {
  int key;
  char tag;
};

int32_t compare_tagged(void* a, void* b) {
  // Only the key is compared, so records with different tags tie and the tag reveals how ties were
  // moved. Keys here are 1 and 2, so the subtraction cannot overflow.
  return static_cast<Tagged*>(a)->key - static_cast<Tagged*>(b)->key;
}

// Every element sorts after every other, so no arrangement of two distinct ones is in order.
int32_t compare_inconsistent(void* a, void* b) {
  return *static_cast<int*>(a) != *static_cast<int*>(b) ? 1 : 0;
}

// Even the pivot sorts after itself.
int32_t compare_always_after(void*, void*) {
  return 1;
}

TEST_F(OrderedArrayTest, SortsIntsByValue) {
  std::mt19937 random(12345);
  for (int n : {2, 3, 10, 257, 5000}) {
    std::vector<int> values(n);
    // The fixed seed repeats the same data in each run. Values lie in -50..49, so 5000 elements
    // hold about fifty of each.
    for (int& v : values) v = static_cast<int>(random() % 100) - 50;  // many repeats
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    void* data = values.data();
    int32_t size = n;
    sort_ordered_array(&data, &size, sizeof(int), 1, compare_ints);
    EXPECT_EQ(values, expected) << n;
  }
}

TEST_F(OrderedArrayTest, SortsPointersWithoutMovingThePointees) {
  std::vector<int> values = {42, -1, 17, 17, 0, 99, 3};
  std::vector<int*> pointers;
  for (int& v : values) pointers.push_back(&v);
  void* data = pointers.data();
  int32_t size = static_cast<int32_t>(pointers.size());
  // The element size is that of a pointer and the flag is 0, so only the pointers are exchanged
  // and the ints keep their places.
  sort_ordered_array(&data, &size, sizeof(void*), 0, compare_ints);
  std::vector<int> seen;
  for (int* p : pointers) seen.push_back(*p);
  EXPECT_EQ(seen, (std::vector<int>{-1, 0, 3, 17, 17, 42, 99}));
  EXPECT_EQ(values, (std::vector<int>{42, -1, 17, 17, 0, 99, 3}));
}

// The sort is not stable: 1a comes before 1b in the input but after it in the result, where a
// stable sort would give "1a 1b 2a 2b". Changing the pivot choice or the exchanges can change this
// expected order.
TEST_F(OrderedArrayTest, OrderOfEqualKeysFollowsThePartition) {
  // Traced by hand through the partition: the middle pivot 1a is first exchanged with 2a,
  // which puts 1b ahead of 1a; the right half then moves 2a ahead of its pivot 2b.
  Tagged records[] = {{2, 'a'}, {1, 'a'}, {2, 'b'}, {1, 'b'}};
  void* data = records;
  int32_t size = 4;
  sort_ordered_array(&data, &size, sizeof(Tagged), 1, compare_tagged);
  std::string order;
  for (const Tagged& r : records) order += std::to_string(r.key) + r.tag + " ";
  EXPECT_EQ(order, "1b 1a 2a 2b ");
}

TEST_F(OrderedArrayTest, AllEqualElementsStaySorted) {
  std::vector<int> values(2000, 7);
  void* data = values.data();
  int32_t size = 2000;
  sort_ordered_array(&data, &size, sizeof(int), 1, compare_ints);
  EXPECT_EQ(values, std::vector<int>(2000, 7));
}

TEST_F(OrderedArrayTest, ShortListsAreNotCompared) {
  int one = 5;
  void* data = &one;
  for (int32_t n : {0, 1}) {
    // Reset for each size, because the counter is global and earlier sorts have raised it.
    g_compare_calls = 0;
    int32_t size = n;
    sort_ordered_array(&data, &size, sizeof(int), 1, compare_ints);
    EXPECT_EQ(g_compare_calls, 0);
  }
}

TEST_F(OrderedArrayTest, SortsARange) {
  int values[] = {9, 8, 7, 6, 5, 4};
  // Both bounds are inclusive: indexes 1 to 4 hold 8 7 6 5 and become 5 6 7 8, while the 9 and the
  // 4 outside stay. The later calls with one element and with reversed bounds change nothing.
  sort_range_ordered_array(values, 1, 4, sizeof(int), 1, compare_ints);
  EXPECT_THAT(values, ::testing::ElementsAre(9, 5, 6, 7, 8, 4));
  sort_range_ordered_array(values, 3, 3, sizeof(int), 1, compare_ints);
  sort_range_ordered_array(values, 4, 2, sizeof(int), 1, compare_ints);
  EXPECT_THAT(values, ::testing::ElementsAre(9, 5, 6, 7, 8, 4));
}

TEST_F(OrderedArrayTest, LargeElementsAreRefused) {
  // Two elements of 1025 bytes, one byte over the limit.
  std::vector<char> block(2 * 1025);
  void* data = block.data();
  int32_t size = 2;
  expect_assertion([&] { sort_ordered_array(&data, &size, 1025, 1, compare_ints); },
                   "Assertion failed: type_size <= 1024");
  expect_assertion([&] { sort_range_ordered_array(data, 0, 1, 1025, 1, compare_ints); },
                   "Assertion failed: type_size <= 1024");
}

TEST_F(OrderedArrayTest, InconsistentComparisonFailsTheOrderCheck) {
  int values[] = {1, 2};
  void* data = values;
  int32_t size = 2;
  // Whichever way 1 and 2 end up, comparing the neighbours gives 1, so the check for a result <= 0
  // fails. The expected text is the checked expression itself, so rewording that expression breaks
  // this test.
  expect_assertion(
      [&] { sort_ordered_array(&data, &size, sizeof(int), 1, compare_inconsistent); },
      "Assertion failed: sort_elem_fn( get_element_array_list((char*)*array, i-1, type_size, "
      "by_val), get_element_array_list((char*)*array, i, type_size, by_val) ) <= 0");
}

TEST_F(OrderedArrayTest, PivotAfterItselfStopsWithinTheList) {
  // Guards around the sorted ints catch a write outside the range.
  int values[] = {-100, 3, 1, 2, -200};
  // The list covers only 3, 1, 2. Since the comparison returns 1 even for the pivot, a scan
  // passing over elements that sort after it finds none to stop on, and the sort's own check has
  // to end it.
  void* data = values + 1;
  int32_t size = 3;
  expect_assertion([&] { sort_ordered_array(&data, &size, sizeof(int), 1, compare_always_after); },
                   "sort_elem_fn puts an element after itself");
  EXPECT_EQ(values[0], -100);
  EXPECT_EQ(values[4], -200);
}

}  // namespace
