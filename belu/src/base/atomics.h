// Lock-free operations on 64-bit words, byte copy and fill, waits on host events, and the
// runner that starts a producer and a consumer thread and waits until both have ended.
#ifndef BELU_BASE_ATOMICS_H
#define BELU_BASE_ATOMICS_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Full-barrier read-modify-write operations. Words are 8-byte aligned.
int atomic_cas(int64_t* word, int64_t expected, int64_t desired);
int64_t atomic_add(int64_t* word, int64_t delta);  // the value after the addition
void atomic_and(int64_t* word, int64_t mask);
void atomic_or(int64_t* word, int64_t mask);

// A LIFO of nodes at even addresses whose link word lies link_offset bytes into the node.
// Any number of threads may push while one pops; the head's lowest bit marks a pop.
void* atomic_lifo_push(int64_t* head, void* node, size_t link_offset);  // the previous head
void* atomic_lifo_pop(int64_t* head, size_t link_offset);               // NULL when empty

void* copy_memory(void* destination, const void* source, size_t bytes);
void* set_memory(void* destination, int byte, size_t bytes);

// thread: a host thread, or NULL (or the host table) for the calling thread.
ZRStatus wait_for_events(void* thread, int32_t count, ZREvent** events, int32_t* posted,
                         uint8_t wait_all, int32_t milliseconds);

void base_run_producer_consumer(const char* producer_name, void* producer_argument,
                                ZRThreadFunction producer, const char* consumer_name,
                                void* consumer_argument, ZRThreadFunction consumer);
}

#endif
