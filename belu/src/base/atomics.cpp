// Lock-free operations on 64-bit words, byte copy and fill, waits on host events, and the runner
// that starts a producer and a consumer thread and waits until both have ended.
#include "base/atomics.h"

#include <atomic>
#include <cstring>

#include "base/exception.h"
#include "base/thread_context.h"

namespace {

std::atomic_ref<int64_t> word_of(int64_t* word) {
  return std::atomic_ref<int64_t>(*word);
}

int64_t* link_of(int64_t node, size_t link_offset) {
  return reinterpret_cast<int64_t*>(reinterpret_cast<char*>(node) + link_offset);
}

// The producer's work starts once the consumer runs too: a producer left on its own would go
// on using what its caller frees as soon as the runner fails.
struct Gated_Start {
  ZRThreadFunction function = nullptr;
  void* argument = nullptr;
  ZREvent* start = nullptr;  // posted once go is settled
  std::atomic<int> go{0};
};

void gated_producer(void* argument) {
  auto* gate = static_cast<Gated_Start*>(argument);
  int32_t posted = 0;
  wait_for_events(nullptr, 1, &gate->start, &posted, 1, -1);
  if (gate->go.load() == 1) gate->function(gate->argument);
}

}  // namespace

extern "C" {

int atomic_cas(int64_t* word, int64_t expected, int64_t desired) {
  return word_of(word).compare_exchange_strong(expected, desired) ? 1 : 0;
}

int64_t atomic_add(int64_t* word, int64_t delta) {
  return word_of(word).fetch_add(delta) + delta;
}

void atomic_and(int64_t* word, int64_t mask) {
  word_of(word).fetch_and(mask);
}

void atomic_or(int64_t* word, int64_t mask) {
  word_of(word).fetch_or(mask);
}

void* atomic_lifo_push(int64_t* head, void* node, size_t link_offset) {
  auto top = word_of(head);
  const int64_t value = reinterpret_cast<int64_t>(node);
  int64_t old;
  do {
    // Expecting the unmarked head makes the exchange fail while a pop is under way.
    old = top.load() & ~int64_t{1};
    std::atomic_ref<int64_t>(*link_of(value, link_offset)).store(old);
  } while (!top.compare_exchange_strong(old, value));
  return reinterpret_cast<void*>(old);
}

void* atomic_lifo_pop(int64_t* head, size_t link_offset) {
  auto top = word_of(head);
  int64_t old;
  int64_t marked;
  do {
    old = top.load() & ~int64_t{1};
    if (old == 0) return nullptr;
    marked = old | 1;
  } while (!top.compare_exchange_strong(old, marked));
  // While the mark holds the head, no push can succeed, so old's link is still its successor.
  top.store(std::atomic_ref<int64_t>(*link_of(old, link_offset)).load());
  return reinterpret_cast<void*>(old);
}

void* copy_memory(void* destination, const void* source, size_t bytes) {
  if (bytes > 0) std::memmove(destination, source, bytes);
  return destination;
}

void* set_memory(void* destination, int byte, size_t bytes) {
  if (bytes > 0) std::memset(destination, byte, bytes);
  return destination;
}

ZRStatus wait_for_events(void* thread, int32_t count, ZREvent** events, int32_t* posted,
                         uint8_t wait_all, int32_t milliseconds) {
  ZRHandle* h = zrGetHandle();
  ZRThread* target = static_cast<ZRThread*>(thread);
  if (thread == nullptr || thread == static_cast<void*>(h)) {
    target = h->zrGetThreadHandle(h);
    if (target == nullptr) target = h->zrDefaultThread;
    if (target == nullptr) return ZR_E_NOTSET;
  }
  return h->zrThreadWait(target, count, events, posted, wait_all, milliseconds);
}

void base_run_producer_consumer(const char* producer_name, void* producer_argument,
                                ZRThreadFunction producer, const char* consumer_name,
                                void* consumer_argument, ZRThreadFunction consumer) {
  ZRHandle* h = zrGetHandle();
  Base_Thread_Local* tl = base_get_thread_local();
  ZREvent* exit_ev[2] = {nullptr, nullptr};
  unsigned char event_attributes[32] = {};
  exit_ev[0] = h->zrEventCreate(h, event_attributes, 0, "p_exit");
  BASE_ASSERT_MSG(exit_ev[0] != NULL, "Error: unable to acquire event handle\n");
  exit_ev[1] = h->zrEventCreate(h, event_attributes, 0, "c_exit");
  // Until a thread runs, nothing else holds the events, so a failure gives them back.
  if (exit_ev[1] == NULL) h->zrEventDestroy(exit_ev[0]);
  BASE_ASSERT_MSG(exit_ev[1] != NULL, "Error: unable to acquire event handle\n");
  Gated_Start gate;
  gate.function = producer;
  gate.argument = producer_argument;
  gate.start = h->zrEventCreate(h, event_attributes, 0, "p_start");
  if (gate.start == NULL) {
    h->zrEventDestroy(exit_ev[0]);
    h->zrEventDestroy(exit_ev[1]);
  }
  BASE_ASSERT_MSG(gate.start != NULL, "Error: unable to acquire event handle\n");

  ZRThreadAttributes attributes{};
  attributes.function = producer != nullptr ? gated_producer : nullptr;
  attributes.argument = &gate;
  attributes.exit_event = exit_ev[0];
  ZRThread* pthread = h->zrThreadCreate(h, &attributes, tl->journal, producer_name);
  if (pthread == NULL) {
    h->zrEventDestroy(exit_ev[0]);
    h->zrEventDestroy(exit_ev[1]);
    h->zrEventDestroy(gate.start);
  }
  BASE_ASSERT_MSG(pthread != NULL, "Error: unable to create producer thread\n");
  attributes = ZRThreadAttributes{};
  attributes.function = consumer;
  attributes.argument = consumer_argument;
  attributes.exit_event = exit_ev[1];
  ZRThread* cthread = h->zrThreadCreate(h, &attributes, tl->journal, consumer_name);
  if (cthread == NULL) {
    // The producer ends without its work; the failure is raised once it has, since the caller
    // frees what the producer would have used.
    gate.go.store(0);
    h->zrEventPost(gate.start);
    h->zrThreadDestroy(pthread);
    h->zrEventDestroy(exit_ev[0]);
    h->zrEventDestroy(exit_ev[1]);
    h->zrEventDestroy(gate.start);
  }
  BASE_ASSERT_MSG(cthread != NULL, "Error: unable to create consumer thread\n");
  gate.go.store(1);
  h->zrEventPost(gate.start);

  int32_t pcnt = 0;
  ZRStatus zrs = wait_for_events(tl->thread, 2, exit_ev, &pcnt, 1, -1);
  BASE_ASSERT_MSG(zrs == ZR_OK && pcnt == 2,
                  "Error waiting for producer and consumer threads to complete\n");

  zrs = h->zrEventDestroy(exit_ev[0]);
  BASE_ASSERT_MSG(zrs == ZR_OK, "Error destroying event handle\n");
  zrs = h->zrEventDestroy(exit_ev[1]);
  BASE_ASSERT_MSG(zrs == ZR_OK, "Error destroying event handle\n");
  zrs = h->zrThreadDestroy(pthread);
  BASE_ASSERT_MSG(zrs == ZR_OK, "Error destroying thread handle\n");
  zrs = h->zrThreadDestroy(cthread);
  BASE_ASSERT_MSG(zrs == ZR_OK, "Error destroying thread handle\n");
  zrs = h->zrEventDestroy(gate.start);
  BASE_ASSERT_MSG(zrs == ZR_OK, "Error destroying event handle\n");
}

}  // extern "C"
