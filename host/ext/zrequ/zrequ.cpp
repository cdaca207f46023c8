// The queue extension "zrequ": a mutex, two condition variables and a deque per queue. A get
// that waits wakes for an item or for the putting side's end; a put that waits wakes for room.
#include <zr/host.h>
#include <zr/zrequ.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>

namespace {

struct Item {
  void* item;
  int32_t value;
};

struct Queue : ZREQUQueueS {
  std::string name;
  size_t capacity = 0;  // 0: no limit
  std::mutex mutex;
  std::condition_variable item_or_end;  // an item was put, or the putting side ended
  std::condition_variable room;         // an item was taken, or the queue was emptied
  std::deque<Item> items;
  bool ended = false;
};

Queue* as_queue(ZREQUQueue* queue) {
  return static_cast<Queue*>(queue);
}

ZRStatus put(ZREQUQueue* handle, int32_t value, void* item, int32_t wait) {
  Queue* q = as_queue(handle);
  if (q == nullptr || item == nullptr) return ZREQU_E_INVALID;
  {
    std::unique_lock lock(q->mutex);
    if (q->capacity != 0 && q->items.size() >= q->capacity) {
      if (wait != 1) return ZREQU_E_FULL;
      q->room.wait(lock, [q] { return q->items.size() < q->capacity; });
    }
    q->items.push_back({item, value});
  }
  q->item_or_end.notify_one();
  return ZR_OK;
}

void* get(ZREQUQueue* handle, int32_t* value, int32_t wait) {
  Queue* q = as_queue(handle);
  if (q == nullptr) return nullptr;
  Item taken{};
  {
    std::unique_lock lock(q->mutex);
    if (wait == 1) q->item_or_end.wait(lock, [q] { return !q->items.empty() || q->ended; });
    if (q->items.empty()) return nullptr;
    taken = q->items.front();
    q->items.pop_front();
  }
  q->room.notify_one();
  if (value != nullptr) *value = taken.value;
  return taken.item;
}

int32_t count(ZREQUQueue* handle) {
  Queue* q = as_queue(handle);
  if (q == nullptr) return -1;
  std::lock_guard lock(q->mutex);
  return static_cast<int32_t>(q->items.size());
}

ZRStatus reset(ZREQUQueue* handle, int32_t how) {
  Queue* q = as_queue(handle);
  if (q == nullptr) return ZREQU_E_INVALID;
  {
    std::lock_guard lock(q->mutex);
    if (how == ZREQU_RESET_EMPTY) {
      q->items.clear();
      q->ended = false;
    } else if (how == ZREQU_RESET_ENDED) {
      q->ended = true;
    } else {
      return ZREQU_E_INVALID;
    }
  }
  // Every waiter re-checks: getters see the end, putters the room.
  q->item_or_end.notify_all();
  q->room.notify_all();
  return ZR_OK;
}

ZRStatus release(ZREQUQueue* handle) {
  Queue* q = as_queue(handle);
  if (q == nullptr) return ZREQU_E_INVALID;
  delete q;
  return ZR_OK;
}

const ZREQUQueueOps kQueueOps = {put, get, count, reset, release};

ZREQUQueue* create(ZRExtension*, const ZREQUAttributes* attributes, int32_t, const char* name) {
  if (attributes == nullptr || attributes->version != 1) return nullptr;
  auto* q = new (std::nothrow) Queue;
  if (q == nullptr) return nullptr;
  q->ops = &kQueueOps;
  q->name = name != nullptr ? name : "";
  q->capacity = attributes->capacity > 0 ? static_cast<size_t>(attributes->capacity) : 0;
  return q;
}

const ZREQUInterface kInterface = {sizeof(ZREQUInterface), create};

const void* open_extension() {
  return &kInterface;
}

struct Registration {
  Registration() { zr::host::register_extension({"zrequ", open_extension, nullptr}); }
} g_registration;

}  // namespace
