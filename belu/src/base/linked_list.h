// Appending to an intrusive doubly linked list: any record whose first two fields are its
// prev and next pointers, the list held as head and tail pointers by the owner.
#ifndef BELU_BASE_LINKED_LIST_H
#define BELU_BASE_LINKED_LIST_H

extern "C" {

// The leading fields every list record starts with.
struct Linked_List_Node {
  Linked_List_Node* prev;
  Linked_List_Node* next;
};

void linked_list_append(void** head, void** tail, void* node);
}

#endif
