// Tests of base/array_list.h: the growable array of the engine, holding its elements by value or by
// pointer.
#include "base/array_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/base_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Shares list setup between the tests. Both init helpers fill the struct's capacity, element size,
// mode and pool before init_array_list reads them, and the insert helpers differ only in whether
// they pass an element's address or the stored pointer itself. Storage comes from the fixture's
// pool.
class ArrayListTest : public belu_test::Base_Test {
 protected:
  // Runs fn expecting guarded to report failure, then looks for the text in the journal. Clearing
  // the journal first keeps a message from an earlier failure in the same test from satisfying the
  // check.
  void expect_assertion(const std::function<void()>& fn, const std::string& text) {
    journal().clear();
    EXPECT_FALSE(guarded(fn));
    EXPECT_THAT(journal().text(), HasSubstr(text));
  }

  // A by-value list of ints in the test's pool.
  void init_ints(Array_List_Struct* list, int32_t capacity) {
    *list = Array_List_Struct{};
    // The wanted capacity goes in before init_array_list, which takes it by pointer and may raise
    // it: 0 comes back as 1.
    list->capacity = capacity;
    list->by_value = 1;
    list->type_size = sizeof(int);
    list->pool = pool();
    init_array_list(&list->data, &list->size, &list->capacity, list->type_size, list->by_value,
                    list->pool, __FILE__, __LINE__);
  }
  void insert_int(Array_List_Struct* list, int value, int32_t position) {
    // A by-value list copies from an address, so the local value's address is enough; it need not
    // outlive the call.
    insert_array_list(&list->data, &list->size, &list->capacity, &value, position, list->type_size,
                      list->by_value, list->pool, __FILE__, __LINE__);
  }
  // Copies out the first size elements, not capacity, so slots past the end are not compared.
  static std::vector<int> ints(const Array_List_Struct& list) {
    const int* data = static_cast<const int*>(list.data);
    return std::vector<int>(data, data + list.size);
  }

  void init_pointers(Array_List_Struct* list) {
    *list = Array_List_Struct{};
    // Two slots make the third insertion grow the block, so the pointer tests cross a growth as
    // well.
    list->capacity = 2;
    list->by_value = 0;
    list->type_size = sizeof(void*);
    list->pool = pool();
    init_array_list(&list->data, &list->size, &list->capacity, list->type_size, list->by_value,
                    list->pool, __FILE__, __LINE__);
  }
  void insert_pointer(Array_List_Struct* list, void* element, int32_t position) {
    // The pointer goes in as it is, without another address-of: in this mode the argument itself
    // is what the slot stores.
    insert_array_list(&list->data, &list->size, &list->capacity, element, position, list->type_size,
                      list->by_value, list->pool, __FILE__, __LINE__);
  }
};

TEST_F(ArrayListTest, CapacityGrowsByHalfPlusOne) {
  Array_List_Struct list;
  init_ints(&list, 0);
  EXPECT_EQ(list.capacity, 1);
  EXPECT_EQ(list.size, 0);
  std::vector<int32_t> capacities;
  for (int v = 0; v < 93; ++v) {
    int32_t before = list.capacity;
    insert_int(&list, v * 3, -1);
    if (list.capacity != before) capacities.push_back(list.capacity);
    EXPECT_GE(list.capacity, list.size);
  }
  // Each full list grows to capacity + capacity / 2 + 1 with integer division: 1 gives 2, 2 gives
  // 4, 4 gives 7, and 92 gives 139. The 93rd insertion finds 92 slots full and causes the last
  // step.
  EXPECT_THAT(capacities, ElementsAre(2, 4, 7, 11, 17, 26, 40, 61, 92, 139));
  std::vector<int> expected;
  for (int v = 0; v < 93; ++v) expected.push_back(v * 3);
  // The values must survive all ten moves to a larger block, in order.
  EXPECT_EQ(ints(list), expected);
}

TEST_F(ArrayListTest, InsertPositions) {
  // A negative position, or one at or past the size, appends; one inside the list shifts the later
  // elements up.
  struct Case {
    int32_t position;
    std::vector<int> expected;
  };
  // Each case inserts 9 into the list {1, 2, 3}.
  const Case cases[] = {
      {-1, {1, 2, 3, 9}}, {-7, {1, 2, 3, 9}}, {3, {1, 2, 3, 9}}, {100, {1, 2, 3, 9}},
      {0, {9, 1, 2, 3}},  {1, {1, 9, 2, 3}},  {2, {1, 2, 9, 3}},
  };
  for (const Case& c : cases) {
    Array_List_Struct list;
    init_ints(&list, 3);
    for (int v : {1, 2, 3}) insert_int(&list, v, -1);
    insert_int(&list, 9, c.position);  // full: grows first
    EXPECT_EQ(ints(list), c.expected) << "position " << c.position;
    // Three full slots grow to 3 + 1 + 1 = 5, whichever position was asked for.
    EXPECT_EQ(list.capacity, 5);
  }
}

TEST_F(ArrayListTest, ByValueCopiesTheElementBytes) {
  // The 8-byte id and 12-byte name come to 20 bytes, padded to 24 where int64_t is aligned to 8.
  // The list must step by sizeof(Record), padding included.
  struct Record {
    int64_t id;
    char name[12];
  };
  Array_List_Struct list{};
  list.capacity = 1;
  list.by_value = 1;
  list.type_size = sizeof(Record);
  list.pool = pool();
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1, pool(), __FILE__,
                  __LINE__);
  Record r{7, "seven"};
  insert_array_list(&list.data, &list.size, &list.capacity, &r, -1, list.type_size, 1, pool(),
                    __FILE__, __LINE__);
  r = Record{8, "eight"};
  // The single slot is taken, so this grows the block and also moves "seven" up to slot 1.
  insert_array_list(&list.data, &list.size, &list.capacity, &r, 0, list.type_size, 1, pool(),
                    __FILE__, __LINE__);
  r.id = 99;  // the list holds copies
  // Fetched after the last insertion, because growth may move the block and leave earlier element
  // pointers dangling.
  auto* first = static_cast<Record*>(get_element_array_list(list.data, 0, list.type_size, 1));
  auto* second = static_cast<Record*>(get_element_array_list(list.data, 1, list.type_size, 1));
  EXPECT_EQ(first->id, 8);
  EXPECT_STREQ(first->name, "eight");
  EXPECT_EQ(second->id, 7);
  EXPECT_EQ(static_cast<char*>(static_cast<void*>(second)) - static_cast<char*>(list.data),
            static_cast<ptrdiff_t>(sizeof(Record)));

  Record replacement{5, "five"};
  // Overwrites slot 1 in place without moving the block, so the pointer fetched above sees the new
  // record.
  set_element_array_list(list.data, &replacement, 1, list.type_size, 1);
  EXPECT_EQ(second->id, 5);
  EXPECT_STREQ(second->name, "five");
}

TEST_F(ArrayListTest, ByPointerStoresThePointers) {
  int a = 1, b = 2, c = 3;
  Array_List_Struct list;
  init_pointers(&list);
  insert_pointer(&list, &a, -1);
  insert_pointer(&list, &b, -1);
  // Inserting at 1 while both slots are full grows the list and shifts &b, giving a, c, b.
  insert_pointer(&list, &c, 1);
  // The literal 8 stands for sizeof(void*), so these calls assume 64-bit pointers. The getter
  // returns the stored pointer, not the slot's address.
  EXPECT_EQ(get_element_array_list(list.data, 0, 8, 0), &a);
  EXPECT_EQ(get_element_array_list(list.data, 1, 8, 0), &c);
  EXPECT_EQ(get_element_array_list(list.data, 2, 8, 0), &b);
  set_element_array_list(list.data, &a, 2, 8, 0);
  EXPECT_EQ(get_element_array_list(list.data, 2, 8, 0), &a);
}

TEST_F(ArrayListTest, ByPointerListNeedsPointerSizedElements) {
  // Element size 4 with by_value 0 contradicts pointer storage. The iterator is checked separately
  // below, and its check applies even to an empty list without storage.
  expect_assertion(
      [&] {
        void* data = nullptr;
        int32_t size = 0, capacity = 4;
        init_array_list(&data, &size, &capacity, 4, 0, pool(), __FILE__, __LINE__);
      },
      "Assertion failed: sizeof(void*) == type_size");
  expect_assertion([&] { iterator_array_list(nullptr, 0, 1, 4, 0, pool()); },
                   "Assertion failed: type_size == sizeof(void*)");
}

TEST_F(ArrayListTest, RemoveTakesTheLastEqualElement) {
  // By value: equal bytes.
  Array_List_Struct list;
  init_ints(&list, 4);
  for (int v : {5, 7, 5, 8}) insert_int(&list, v, -1);
  int five = 5;
  // Of {5, 7, 5, 8} only slot 2 goes. Removing the first match would leave 7, 5, 8, and removing
  // both would leave 7, 8.
  remove_array_list(&list.data, &list.size, &five, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(5, 7, 8));
  int absent = 6;
  // A value that is not in the list leaves it unchanged and raises no assertion.
  remove_array_list(&list.data, &list.size, &absent, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(5, 7, 8));

  // By pointer: equal pointer values, not equal pointees.
  int a = 1, b = 1;
  Array_List_Struct pointers;
  init_pointers(&pointers);
  // Both ints hold 1, so comparing pointees would remove the last slot and leave a, b, a.
  // Comparing addresses removes slot 2 and leaves a, b, b.
  for (int* p : {&a, &b, &a, &b}) insert_pointer(&pointers, p, -1);
  remove_array_list(&pointers.data, &pointers.size, &a, 8, 0);
  ASSERT_EQ(pointers.size, 3);
  EXPECT_EQ(get_element_array_list(pointers.data, 0, 8, 0), &a);
  EXPECT_EQ(get_element_array_list(pointers.data, 1, 8, 0), &b);
  EXPECT_EQ(get_element_array_list(pointers.data, 2, 8, 0), &b);
}

TEST_F(ArrayListTest, RemoveAtMovesLaterElementsDown) {
  Array_List_Struct list;
  init_ints(&list, 5);
  for (int v : {10, 11, 12, 13, 14}) insert_int(&list, v, -1);
  remove_at_array_list(&list.data, &list.size, 1, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(10, 12, 13, 14));
  // The last slot: only the size drops, the bytes stay.
  remove_at_array_list(&list.data, &list.size, 3, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(10, 12, 13));
  // Slot 3 is past the size but still inside the five allocated slots, so it can be read.
  EXPECT_EQ(static_cast<int*>(list.data)[3], 14);
  EXPECT_EQ(list.capacity, 5);  // never shrinks

  // Position 3 equals the size, the first index out of range.
  expect_assertion([&] { remove_at_array_list(&list.data, &list.size, 3, list.type_size, 1); },
                   "Assertion failed: pos < *size");
  expect_assertion([&] { remove_at_array_list(&list.data, &list.size, -1, list.type_size, 1); },
                   "Assertion failed: pos >= 0");
  // The failed calls must not have changed the size.
  EXPECT_EQ(list.size, 3);
}

TEST_F(ArrayListTest, TrimShrinksToTheSize) {
  Array_List_Struct list;
  init_ints(&list, 10);
  for (int v : {1, 2, 3}) insert_int(&list, v, -1);
  trim_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1, pool(), __FILE__,
                  __LINE__);
  EXPECT_EQ(list.capacity, 3);
  EXPECT_THAT(ints(list), ElementsAre(1, 2, 3));
  // Full already: the block stays where it is.
  void* block = list.data;
  // With size equal to capacity there is nothing to give back, so pointers into the block stay
  // valid.
  trim_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1, pool(), __FILE__,
                  __LINE__);
  EXPECT_EQ(list.data, block);
  EXPECT_EQ(list.capacity, 3);
  // The next insertion grows from the trimmed capacity.
  insert_int(&list, 4, -1);
  // Growth counts from the trimmed 3, giving 3 + 1 + 1 = 5, not from the earlier 10.
  EXPECT_EQ(list.capacity, 5);
}

TEST_F(ArrayListTest, FreeClearsTheFieldsAndAllowsANewStart) {
  Array_List_Struct list;
  init_ints(&list, 4);
  insert_int(&list, 1, -1);
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, pool());
  EXPECT_EQ(list.data, nullptr);
  EXPECT_EQ(list.size, 0);
  EXPECT_EQ(list.capacity, 0);
  // Freeing a list that is already cleared must be harmless.
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, pool());
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1, pool(), __FILE__,
                  __LINE__);
  // The freed list's capacity of 0 is raised to 1 by the new start.
  EXPECT_EQ(list.capacity, 1);
  insert_int(&list, 2, -1);
  EXPECT_THAT(ints(list), ElementsAre(2));
}

// A list left without storage gets storage for its wanted capacity with its first element.
TEST_F(ArrayListTest, StorageLeftToTheFirstInsert) {
  // Wanted 3 holds three elements and grows to 5 on the fourth. Wanted 0 starts at 1, then goes to
  // 2 and 4. Wanted 40 has room for all four.
  for (const auto& [wanted, after_first, after_fourth] :
       {std::tuple{3, 3, 5}, {0, 1, 4}, {40, 40, 40}}) {
    SCOPED_TRACE(wanted);
    Array_List_Struct list{};
    list.capacity = wanted;
    list.by_value = 1;
    list.type_size = sizeof(int);
    list.pool = pool();
    insert_int(&list, 7, -1);
    EXPECT_NE(list.data, nullptr);
    EXPECT_EQ(list.capacity, after_first);
    // Inserting at the front each time reverses the order, so the moves are checked along with the
    // capacity.
    for (int v : {8, 9, 10}) insert_int(&list, v, 0);
    EXPECT_EQ(list.capacity, after_fourth);
    EXPECT_THAT(ints(list), ElementsAre(10, 9, 8, 7));
  }
}

TEST_F(ArrayListTest, SwapExchangesSlots) {
  Array_List_Struct list;
  init_ints(&list, 3);
  for (int v : {1, 2, 3}) insert_int(&list, v, -1);
  swap_array_list(list.data, 0, 2, list.type_size, 1);
  EXPECT_THAT(ints(list), ElementsAre(3, 2, 1));

  int a = 0, b = 0;
  Array_List_Struct pointers;
  init_pointers(&pointers);
  insert_pointer(&pointers, &a, -1);
  insert_pointer(&pointers, &b, -1);
  swap_array_list(pointers.data, 0, 1, 8, 0);
  EXPECT_EQ(get_element_array_list(pointers.data, 0, 8, 0), &b);
  EXPECT_EQ(get_element_array_list(pointers.data, 1, 8, 0), &a);

  // Elements of 1,023 bytes swap; 1,024 bytes do not.
  std::vector<char> big(2 * 1024);
  // Two adjacent 1,023-byte elements fill bytes 0 to 2045. The checks after the swap read the
  // first and last byte of each, which a short copy would miss.
  std::memset(big.data(), 'a', 1023);
  std::memset(big.data() + 1023, 'b', 1023);
  swap_array_list(big.data(), 0, 1, 1023, 1);
  EXPECT_EQ(big[0], 'b');
  EXPECT_EQ(big[1022], 'b');
  EXPECT_EQ(big[1023], 'a');
  EXPECT_EQ(big[2045], 'a');
  expect_assertion([&] { swap_array_list(big.data(), 0, 1, 1024, 1); },
                   "Assertion failed: type_size < 1024");
  // The size limit holds in pointer mode too, although the slots there hold only pointers.
  expect_assertion([&] { swap_array_list(pointers.data, 0, 1, 1024, 0); },
                   "Assertion failed: type_size < 1024");
}

TEST_F(ArrayListTest, IteratorIsASnapshot) {
  Array_List_Iterator empty = iterator_array_list(nullptr, 0, 1, sizeof(int), 1, pool());
  EXPECT_EQ(empty.has_next, 0);
  EXPECT_EQ(empty.next(&empty), nullptr);

  Array_List_Struct list;
  init_ints(&list, 8);
  for (int v : {4, 5, 6}) insert_int(&list, v, -1);
  // Size, capacity and data are taken at this moment; later changes to the list's fields do not
  // reach the iterator.
  Array_List_Iterator it =
      iterator_array_list(list.data, list.size, list.capacity, list.type_size, 1, pool());
  EXPECT_EQ(it.type_size, 4);
  EXPECT_EQ(it.capacity, 8);
  // The fourth element fits in the eight slots, so the block stays put and the iterator's data
  // pointer remains valid.
  insert_int(&list, 7, -1);  // no growth; not seen by the iterator
  std::vector<int> seen;
  while (it.has_next) {
    int* element = static_cast<int*>(it.next(&it));
    // By value, next returns the address inside the list's own storage, not a copy.
    EXPECT_EQ(element, static_cast<int*>(list.data) + seen.size());
    seen.push_back(*element);
  }
  EXPECT_THAT(seen, ElementsAre(4, 5, 6));
  // An exhausted iterator keeps returning NULL instead of running on to the 7 added later.
  EXPECT_EQ(next_iterator_array_list(&it), nullptr);

  int a = 0, b = 0;
  Array_List_Struct pointers;
  init_pointers(&pointers);
  insert_pointer(&pointers, &a, -1);
  insert_pointer(&pointers, &b, -1);
  Array_List_Iterator pit =
      iterator_array_list(pointers.data, pointers.size, pointers.capacity, 8, 0, pool());
  std::vector<void*> elements;
  while (pit.has_next) elements.push_back(pit.next(&pit));
  // By pointer, next returns the stored pointers themselves.
  EXPECT_THAT(elements, ElementsAreArray(std::vector<void*>{&a, &b}));
}

TEST_F(ArrayListTest, OversizedListsStopInsteadOfWrapping) {
  // A list at 1.5 billion elements: the next capacity does not fit the 32-bit field.
  char slot_space[16] = {};
  // Only 16 bytes back the claimed 1.5 billion elements, so the check must stop the call before it
  // touches elements. The next capacity would be 1,500,000,000 + 750,000,000 + 1 = 2,250,000,001,
  // above 2,147,483,647.
  void* data = slot_space;
  int32_t size = 1500000000;
  int32_t capacity = 1500000000;
  char element = 'x';
  expect_assertion(
      [&] {
        insert_array_list(&data, &size, &capacity, &element, -1, 1, 1, pool(), __FILE__, __LINE__);
      },
      "array list capacity exceeds 2147483647 elements");
  // The failed growth leaves the caller's pointer and capacity as they were.
  EXPECT_EQ(data, slot_space);
  EXPECT_EQ(capacity, 1500000000);

  // Byte counts whose product leaves 64 bits.
  size = capacity = 1000;
  // The next capacity, 1,501, fits 32 bits, but 1,501 times 2^62 bytes does not fit 64.
  expect_assertion(
      [&] {
        insert_array_list(&data, &size, &capacity, &element, -1, uint64_t{1} << 62, 1, pool(),
                          __FILE__, __LINE__);
      },
      "array list storage exceeds the addressable size");
  expect_assertion(
      [&] {
        void* fresh = nullptr;
        // Five elements of 2^62 bytes would wrap to 2^62 in 64-bit arithmetic, so the product has
        // to be checked before allocating. The first allocation needs this as much as growth does.
        int32_t fresh_size = 0, fresh_capacity = 5;
        init_array_list(&fresh, &fresh_size, &fresh_capacity, uint64_t{1} << 62, 1, pool(),
                        __FILE__, __LINE__);
      },
      "array list storage exceeds the addressable size");
}

}  // namespace
