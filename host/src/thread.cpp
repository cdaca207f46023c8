// Host threads: the thread objects, their handler stacks and locals, the pending status that
// zrThreadPoll acts on, the process-wide thread-local keys, and call(), the boundary of one
// host call on a thread.
#include <chrono>
#include <cstdio>
#include <new>
#include <shared_mutex>
#include <unordered_set>

#include "host_internal.h"

namespace zr::host {

namespace {

// The calling thread's host thread object, or NULL.
thread_local ZRThread* t_current = nullptr;

// The engine reads its thread context through a local on every allocation. The calling
// thread's last read is kept here and is good while no local of any thread was set and no key
// destroyed since (the epoch) and the thread's object is the same: the common read then takes
// neither the key registry's lock nor the thread's.
std::atomic<uint64_t> g_locals_epoch{1};
struct Local_Read {
  ZRThread* thread = nullptr;
  ZRTLSKey key = 0;
  void* value = nullptr;
  uint64_t epoch = 0;
};
thread_local Local_Read t_last_read;

void set_current(ZRThread* t) {
  t_current = t;
  t_last_read = Local_Read{};
}

// Every live thread object, so that a destroyed key can be dropped from all of them.
struct Thread_Registry {
  std::mutex mutex;
  std::unordered_set<ZRThread*> threads;
};
Thread_Registry& registry() {
  static Thread_Registry* r = new Thread_Registry;  // never destroyed: threads may outlive exit
  return *r;
}
void register_thread(ZRThread* t) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.threads.insert(t);
}
void unregister_thread(ZRThread* t) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.threads.erase(t);
}

// Thread-local keys: a serial number per key; the live ones are kept to refuse stale keys.
struct Key_Registry {
  std::shared_mutex mutex;
  std::unordered_set<ZRTLSKey> live;
  ZRTLSKey next = 1;
};
Key_Registry& keys() {
  static Key_Registry* k = new Key_Registry;
  return *k;
}
bool key_is_live(ZRTLSKey key) {
  auto& k = keys();
  std::shared_lock lock(k.mutex);
  return k.live.count(key) != 0;
}

ZRThread* resolve(ZRThread* thread) {
  return thread != nullptr ? thread : t_current;
}

// The body of a thread made by zrThreadCreate. The function runs as one host call, so no
// C++ exception leaves the thread.
void thread_main(ZRThread* t) {
  set_current(t);
  try {
    call([t] { t->function(t->argument); });
  } catch (...) {
    std::fprintf(stderr, "zrhost: thread %s ended with an unexpected C++ exception\n",
                 t->name.c_str());
  }
  t->state.fetch_or(ZRT_STATE_DONE);
  if (t->exit_event != nullptr) detail::event_post(t->exit_event);
  set_current(nullptr);
  if (t->destroy_at_exit) delete t;
}

}  // namespace

ZRThread* adopt_current_thread(const char* name) {
  if (t_current != nullptr) return t_current;
  auto* t = new ZRThreadS;
  t->name = name != nullptr ? name : "";
  t->adopted = true;
  register_thread(t);
  set_current(t);
  return t;
}

void release_current_thread() {
  ZRThread* t = t_current;
  if (t == nullptr || !t->adopted) return;
  set_current(nullptr);
  unregister_thread(t);
  delete t;
}

int32_t call(const std::function<void()>& fn) {
  ZRThread* t = t_current;
  size_t depth = 0;
  if (t != nullptr) {
    std::lock_guard lock(t->mutex);
    depth = t->handlers.size();
  }
  // Handlers pushed inside the call and not popped on the way out (a frame that was
  // unwound without its guard) must not outlive it.
  auto restore = [&] {
    if (t == nullptr) return;
    std::lock_guard lock(t->mutex);
    if (t->handlers.size() > depth) t->handlers.resize(depth);
  };
  try {
    fn();
    return 0;
  } catch (const zr::Unwind& unwind) {
    restore();
    return unwind.code;
  } catch (const zr::Resume&) {
    // A handler resumed into a frame that is not on this call's stack.
    restore();
    int32_t code = detail::last_raised_code();
    return code != 0 ? code : ZR_EXC_ABORT;
  } catch (const std::bad_alloc&) {
    restore();
    return ZR_EXC_OUT_OF_MEMORY;
  }
}

namespace detail {

ZRThread* current_thread() {
  return t_current;
}

ZRThread* default_thread() {
  static ZRThread* t = [] {
    auto* d = new ZRThreadS;
    d->name = "default";
    d->is_default = true;
    register_thread(d);
    return d;
  }();
  return t;
}

ZRThread* status_thread() {
  return t_current != nullptr ? t_current : default_thread();
}

ZRThread* thread_create(ZRHandle*, const ZRThreadAttributes* attributes, ZRJournal*,
                        const char* name) {
  if (attributes == nullptr || attributes->function == nullptr) return nullptr;
  auto* t = new (std::nothrow) ZRThreadS;
  if (t == nullptr) return nullptr;
  t->name = name != nullptr ? name : "";
  t->function = attributes->function;
  t->argument = attributes->argument;
  t->exit_event = attributes->exit_event;
  register_thread(t);
  try {
    t->thread = std::thread(thread_main, t);
  } catch (...) {
    unregister_thread(t);
    delete t;
    return nullptr;
  }
  return t;
}

ZRStatus thread_destroy(ZRThread* thread) {
  if (thread == nullptr || thread->adopted || thread->is_default) return ZR_E_INVALID;
  if (thread->thread.joinable()) {
    if (thread->thread.get_id() == std::this_thread::get_id()) {
      // A thread destroying itself cannot wait for its own end: it finishes alone and
      // frees its object when its function has returned.
      thread->thread.detach();
      thread->destroy_at_exit = true;
      unregister_thread(thread);
      return ZR_OK;
    } else {
      thread->thread.join();
    }
  }
  unregister_thread(thread);
  if (t_current == thread) set_current(nullptr);
  delete thread;
  return ZR_OK;
}

ZRThread* get_thread_handle(ZRHandle*) {
  return t_current;
}

const char* thread_get_name(ZRThread* thread) {
  return thread != nullptr ? thread->name.c_str() : nullptr;
}

uint32_t thread_get_state(ZRThread* thread) {
  return thread != nullptr ? thread->state.load() : 0;
}

ZRHandlerToken thread_push_handler(ZRThread* thread, ZRExceptionHandler handler, void* data,
                                   int32_t) {
  thread = resolve(thread);
  if (thread == nullptr || handler == nullptr) return nullptr;
  std::lock_guard lock(thread->mutex);
  uintptr_t token = thread->next_token++;
  thread->handlers.push_back({handler, data, token});
  return reinterpret_cast<ZRHandlerToken>(token);
}

void thread_pop_handler(ZRThread* thread, ZRHandlerToken token) {
  thread = resolve(thread);
  if (thread == nullptr) return;
  auto value = reinterpret_cast<uintptr_t>(token);
  std::lock_guard lock(thread->mutex);
  auto& hs = thread->handlers;
  // Strictly nested: the token is the top one. Should an inner frame have been left without
  // popping, popping an outer one drops it too.
  for (size_t i = hs.size(); i-- > 0;) {
    if (hs[i].token == value) {
      hs.resize(i);
      return;
    }
  }
}

ZRStatus thread_set_local(ZRThread* thread, ZRTLSKey key, void* value) {
  thread = resolve(thread);
  if (thread == nullptr || !key_is_live(key)) return ZR_E_INVALID;
  std::lock_guard lock(thread->mutex);
  thread->locals[key] = value;
  g_locals_epoch.fetch_add(1, std::memory_order_acq_rel);
  return ZR_OK;
}

ZRStatus thread_get_local(ZRThread* thread, ZRTLSKey key, void** value) {
  if (value == nullptr) return ZR_E_INVALID;
  *value = nullptr;
  thread = resolve(thread);
  if (thread == nullptr) return ZR_E_INVALID;
  const uint64_t epoch = g_locals_epoch.load(std::memory_order_acquire);
  const Local_Read& last = t_last_read;
  if (thread == t_current && last.thread == thread && last.key == key && last.epoch == epoch) {
    *value = last.value;
    return ZR_OK;
  }
  if (!key_is_live(key)) return ZR_E_INVALID;
  std::lock_guard lock(thread->mutex);
  auto it = thread->locals.find(key);
  if (it != thread->locals.end()) *value = it->second;
  if (thread == t_current) t_last_read = Local_Read{thread, key, *value, epoch};
  return ZR_OK;
}

ZRStatus thread_wait(ZRThread*, int32_t count, ZREvent** events, int32_t* posted, uint8_t wait_all,
                     int32_t milliseconds) {
  if (posted != nullptr) *posted = 0;
  if (count <= 0 || events == nullptr) {
    if (milliseconds < 0) return ZR_E_INVALID;  // nothing could ever end the wait
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return ZR_OK;
  }
  int32_t n = events_wait(count, events, wait_all != 0, milliseconds);
  if (posted != nullptr) *posted = n;
  return ZR_OK;
}

ZRStatus thread_poll(ZRThread* thread, const void*) {
  thread = resolve(thread);
  if (thread == nullptr) return ZR_OK;
  // Only the thread itself can be interrupted: the exception goes to its own handlers.
  if (thread != t_current) return ZR_OK;
  int32_t expected = ZR_THREAD_STATUS_ABORT;
  if (thread->status.compare_exchange_strong(expected, 0)) {
    exception_raise(handle(), ZR_EXC_ABORT, "Abort requested");
  }
  return ZR_OK;
}

ZRStatus tls_create(ZRHandle*, ZRTLSKey* key, int32_t, int32_t) {
  if (key == nullptr) return ZR_E_INVALID;
  auto& k = keys();
  std::unique_lock lock(k.mutex);
  *key = k.next++;
  k.live.insert(*key);
  return ZR_OK;
}

ZRStatus tls_destroy(ZRHandle*, ZRTLSKey key) {
  {
    auto& k = keys();
    std::unique_lock lock(k.mutex);
    if (k.live.erase(key) == 0) return ZR_E_INVALID;
  }
  g_locals_epoch.fetch_add(1, std::memory_order_acq_rel);
  // Keys are never reused, but the values they held should not linger.
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (ZRThread* t : r.threads) {
    std::lock_guard tl(t->mutex);
    t->locals.erase(key);
  }
  return ZR_OK;
}

}  // namespace detail
}  // namespace zr::host
