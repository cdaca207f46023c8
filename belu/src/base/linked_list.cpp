// Appending to an intrusive doubly linked list: any record whose first two fields are its prev and
// next pointers, the list held as head and tail pointers by the owner.
#include "base/linked_list.h"

#include "base/exception.h"

extern "C" {

void linked_list_append(void** head, void** tail, void* node) {
  auto* n = static_cast<Linked_List_Node*>(node);
  if (*tail == nullptr) {
    BASE_ASSERT(*head == NULL);
    *head = n;
    *tail = n;
    n->prev = nullptr;
    n->next = nullptr;
    return;
  }
  auto* last = static_cast<Linked_List_Node*>(*tail);
  last->next = n;
  n->prev = last;
  n->next = nullptr;
  *tail = n;
}
}
