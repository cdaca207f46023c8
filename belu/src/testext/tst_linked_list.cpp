// Registered test tst_linked_list: append, prepend, length and positional access.
#include "base/linked_list.h"
#include "base/log.h"
#include "base/memory.h"
#include "testext/container_additions.h"
#include "testext/tst_tests.h"

namespace {

// Builds a three-node list and checks its length and the value at each position. The list
// functions take nodes as void pointers and are given no offsets, so the place of prev and next in
// this struct must match what they expect.
struct Linked_Int_Elem {
  Linked_Int_Elem* prev;
  Linked_Int_Elem* next;
  int32_t value;
};

Linked_Int_Elem* new_node(int32_t value) {
  auto* node = static_cast<Linked_Int_Elem*>(
      base_malloc(sizeof(Linked_Int_Elem), __FILE__, __LINE__, "sizeof(Linked_Int_Elem)"));
  node->value = value;
  return node;
}

}  // namespace

extern "C" int32_t tst_linked_list(void) {
  base_print("tst_linked_list:\n");
  base_print("  Scenario: Linked List:\n");
  // Null ends stand for the empty list. They are passed by address so that inserting can move
  // them.
  void* head = nullptr;
  void* tail = nullptr;
  int32_t n = linked_list_length(head);
  if (n != 0) {
    base_print("  ... failed: size= %d != 0\n", n);
    return 0;
  }
  // The nodes stay in the test's pool, which the runner destroys.
  linked_list_append(&head, &tail, new_node(1));
  // Appending 1 and 2 and then prepending 0 gives 0, 1, 2, so position i must hold the value i.
  linked_list_append(&head, &tail, new_node(2));
  linked_list_prepend(&head, &tail, new_node(0));
  n = linked_list_length(head);
  if (n != 3) {
    base_print("  ... failed: size= %d != 3\n", n);
    return 0;
  }
  for (int32_t i = 0; i < 3; ++i) {
    const auto* node = static_cast<Linked_Int_Elem*>(linked_list_get(head, i));
    if (node == nullptr || node->value != i) {
      base_print("  ... failed: get: %d\n", i);
      return 0;
    }
  }
  return 1;
}
