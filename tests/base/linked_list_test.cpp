// Tests of base/linked_list.h: appending to an intrusive doubly linked list: any record whose first
// two fields are its prev and next pointers, the list held as head and tail pointers by the owner.
#include "base/linked_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/base_fixture.h"

namespace {

struct Task {
  Task* prev;
  Task* next;
  int id;
};

class LinkedListTest : public belu_test::Base_Test {};

TEST_F(LinkedListTest, AppendLinksBothWays) {
  Task a{nullptr, nullptr, 1}, b{&a, &a, 2}, c{&b, &b, 3};  // stale links get replaced
  void* head = nullptr;
  void* tail = nullptr;
  for (Task* t : {&a, &b, &c}) linked_list_append(&head, &tail, t);
  EXPECT_EQ(head, &a);
  EXPECT_EQ(tail, &c);
  EXPECT_EQ(a.prev, nullptr);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.prev, &a);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.prev, &b);
  EXPECT_EQ(c.next, nullptr);
}

TEST_F(LinkedListTest, HeadWithoutTailFails) {
  Task a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2};
  void* head = &a;
  void* tail = nullptr;
  journal().clear();
  EXPECT_FALSE(guarded([&] { linked_list_append(&head, &tail, &b); }));
  EXPECT_THAT(journal().text(), ::testing::HasSubstr("Assertion failed: *head == NULL"));
  EXPECT_EQ(head, &a);
}

}  // namespace
