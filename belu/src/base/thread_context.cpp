// The per-thread base context: every thread that runs engine code owns one, bound to the host
// thread under one process-wide key.
#include "base/thread_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"

// The data-access layer gives a worker its own parameters on a data path. It lives in the
// service layer, which a module may be built without.
extern "C" __attribute__((weak)) int adapter_init(const char* data_path, int hier_assoc_cd);
// A weak function that is not linked in has a null address, so both are tested before they are
// called.
extern "C" __attribute__((weak)) void adapter_set_read_buffer_count(int count);

namespace {

constexpr uint64_t kTag = 3157;

ZRExtension* g_file_extension = nullptr;
ZRExtension* g_queue_extension = nullptr;
ZRTLSKey g_key = 0;
// Tells whether g_key is in use; its value alone cannot, since it is also 0 before a key exists.
bool g_key_made = false;

// Falls back to the host's default thread when the host names no current one.
ZRThread* current_thread(ZRHandle* h) {
  ZRThread* t = h->zrGetThreadHandle(h);
  return t ? t : h->zrDefaultThread;
}

void assert_thread_alive(ZRHandle* h) {
  const bool done = (h->zrThreadGetState(current_thread(h)) & ZRT_STATE_DONE) != 0;
  base_assert(!done, "! ZRT_ISDONE(zrGetThreadHandle(zrGetHandle()))", __FILE__, __LINE__, nullptr);
}

// Needs ctx->thread to be set and a key from base_init_io. From here on base_get_thread_local
// finds the context.
void bind_context(ZRHandle* h, Base_Thread_Local* ctx) {
  const ZRStatus zrs = h->zrThreadSetLocal(ctx->thread, g_key, ctx);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, nullptr);
}

// The handler's data lies inside the context, so base_term must pop the handler before that memory
// goes. The token is kept for that call.
void push_base_handler(ZRHandle* h, Base_Thread_Local* ctx) {
  ctx->handler_token =
      h->zrThreadPushHandler(ctx->thread, base_exception_handler, &ctx->handler_data, 0);
}

// Builds and binds the context of the calling thread, so it must run on the worker itself and not
// on the thread that starts it. A null name takes the host's name for the thread. The result is
// null only when no pool could be made.
Base_Thread_Local* make_worker(const char* name, ZRPool* pool, Base_Thread_Local* parent) {
  ZRHandle* h = zrGetHandle();
  ZRThread* thread = current_thread(h);
  if (name == nullptr) name = h->zrThreadGetName(thread);
  int32_t own_pool = 0;
  if (pool == nullptr) {
    // The pool comes first because the context is allocated from it. own_pool then tells base_term
    // to destroy the pool instead of freeing just the context.
    pool = base_create_memory_pool(nullptr, nullptr, name);
    if (pool == nullptr) return nullptr;
    own_pool = 1;
  }
  assert_thread_alive(h);
  auto* ctx = static_cast<Base_Thread_Local*>(BASE_POOL_MALLOC(pool, sizeof(Base_Thread_Local)));
  ctx->thread = thread;
  std::strncpy(ctx->name, name ? name : "", sizeof(ctx->name) - 1);
  ctx->pool = pool;
  ctx->own_pool = own_pool;
  // The worker takes over the parent's pointers, so both use the same journal and debug flags,
  // which must outlive the worker.
  if (parent != nullptr) {
    ctx->journal = parent->journal;
    ctx->debug_flags = parent->debug_flags;
    ctx->encoding_id = parent->encoding_id;
    ctx->log_file = parent->log_file;
    ctx->command = parent->command;
    ctx->adapter_params = parent->adapter_params;
  }
  // A context named "main" gets no parent link, even though it has taken the parent's settings.
  ctx->parent = std::strcmp(ctx->name, "main") == 0 ? nullptr : parent;
  ctx->alloc_bytes_tag = kTag;
  ctx->free_bytes_tag = kTag;
  // The engine's own exception handler is pushed only for a context without a journal.
  if (ctx->journal == nullptr) push_base_handler(h, ctx);
  bind_context(h, ctx);
  return ctx;
}

}  // namespace

extern "C" {

ZRExtension* base_file_extension(void) {
  return g_file_extension;
}
ZRExtension* base_queue_extension(void) {
  return g_queue_extension;
}
// The extension set here is the one base_release_queue_extension later releases.
void base_set_queue_extension(ZRExtension* extension) {
  g_queue_extension = extension;
}

// Must succeed before any context is bound, since contexts are stored under the key made here.
// Gives 1 when the extension does not load and 2 when no key is made; after a 2 the extension
// stays loaded until base_term_io.
int base_init_io(void) {
  ZRHandle* h = zrGetHandle();
  if (g_file_extension == nullptr) {
    // The extension is loaded only when none is held, so repeated calls keep a single one.
    g_file_extension = h->zrLoadExtension(h, u"zrioe", 5, 0);
    if (g_file_extension == nullptr) {
      std::fputs("ERROR: unable to load ZRIOE extension\n", stdout);
      std::fflush(stdout);
      return 1;
    }
  }
  // A new key on every call: contexts bound under an earlier key become unreachable, so
  // every init is paired with a term.
  ZRTLSKey key = 0;
  if (h->zrTLSCreate(h, &key, 0, 0) != ZR_OK) {
    std::fputs("ERROR: zrTLSCreate did not successfully allocate a key\n", stdout);
    std::fflush(stdout);
    return 2;
  }
  // Published only after success, so a failed call leaves the earlier key as it was.
  g_key = key;
  g_key_made = true;
  return 0;
}

// The extension and the key are handled separately, so this also cleans up after an init that got
// only as far as the extension. With no key left it gives ZR_OK.
ZRStatus base_term_io(void) {
  ZRHandle* h = zrGetHandle();
  if (g_file_extension != nullptr) {
    h->zrExtensionRelease(g_file_extension);
    // Cleared, so a later init in the same process loads it again instead of using a
    // released extension.
    g_file_extension = nullptr;
  }
  if (!g_key_made) return ZR_OK;
  const ZRStatus status = h->zrTLSDestroy(h, g_key);
  g_key_made = false;
  g_key = 0;
  return status;
}

// Sets up the main thread's context in the caller's pool. The debug flags are kept by pointer, so
// their text must last as long as the context.
Base_Thread_Local* base_init(ZRPool* pool, ZRJournal* journal, int32_t encoding_id,
                             const char* debug_flags) {
  if (pool == nullptr) {
    std::fputs("ERROR: a non-null memory pool must be provided\n", stdout);
    std::fflush(stdout);
    return nullptr;
  }
  ZRHandle* h = zrGetHandle();
  assert_thread_alive(h);
  auto* ctx = static_cast<Base_Thread_Local*>(BASE_POOL_MALLOC(pool, sizeof(Base_Thread_Local)));
  ctx->thread = current_thread(h);
  std::strcpy(ctx->name, "main");
  ctx->pool = pool;
  ctx->journal = journal;
  ctx->debug_flags = debug_flags;
  ctx->encoding_id = encoding_id;
  ctx->alloc_bytes_tag = kTag;
  ctx->free_bytes_tag = kTag;
  if (journal == nullptr) push_base_handler(h, ctx);
  bind_context(h, ctx);
  return ctx;
}

Base_Thread_Local* base_init_thread(const char* name, ZRPool* pool, Base_Thread_Local* parent) {
  return make_worker(name, pool, parent);
}

Base_Thread_Local* base_init_thread_with_path(const char* name, ZRPool* pool,
                                              Base_Thread_Local* parent, const char* data_path) {
  Base_Thread_Local* ctx = make_worker(name, pool, parent);
  if (ctx != nullptr && data_path != nullptr) {
    // The parameters inherited from the parent are dropped first. The context is already bound by
    // then, so the calls below run with it in place.
    ctx->adapter_params = nullptr;
    if (adapter_init != nullptr) adapter_init(data_path, 1);
    if (adapter_set_read_buffer_count != nullptr) adapter_set_read_buffer_count(0);
  }
  return ctx;
}

Base_Thread_Local* base_get_thread_local(void) {
  ZRHandle* h = zrGetHandle();
  // Without a key there is nothing to look up, so callers get null before base_init_io and after
  // base_term_io.
  if (h == nullptr || !g_key_made) return nullptr;
  ZRThread* thread = current_thread(h);
  void* value = nullptr;
  const ZRStatus status = h->zrThreadGetLocal(thread, g_key, &value);
  // Errors go to standard output, because finding the thread's journal would need this same
  // lookup.
  if (status != ZR_OK) {
    std::printf("ERROR attempting to retrieve thread local data 0x%x\n",
                static_cast<unsigned>(status));
    return nullptr;
  }
  auto* ctx = static_cast<Base_Thread_Local*>(value);
  // A context is handed out only to the thread it was made for; a mismatch counts as none.
  if (ctx != nullptr && ctx->thread != thread) {
    std::fputs("ERROR attempting to retrieve thread local data\n", stdout);
    return nullptr;
  }
  return ctx;
}

ZRPool* base_get_pool(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  return ctx ? ctx->pool : nullptr;
}

ZRJournal* base_get_journal(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  return ctx ? ctx->journal : nullptr;
}

// The name returned from a context lies inside it, so it must not be used after base_term. A
// thread without a context gets the host's name for it.
const char* base_get_thread_name(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx != nullptr) return ctx->name;
  ZRHandle* h = zrGetHandle();
  ZRThread* thread = current_thread(h);
  return thread ? h->zrThreadGetName(thread) : nullptr;
}

void base_poll_host(void) {
  ZRHandle* h = zrGetHandle();
  // The poll request: byte 24 asks for a full poll, 2 at 28 and 32 its kind and scope.
  unsigned char request[176] = {};
  request[24] = 1;
  const int32_t two = 2;
  // The request is a plain byte array, so the 32-bit values are copied in rather than stored
  // through a cast pointer.
  std::memcpy(request + 28, &two, sizeof two);
  std::memcpy(request + 32, &two, sizeof two);
  h->zrThreadPoll(current_thread(h), request);
}

// Undoes the setup in a fixed order: handler, journal flush, binding, memory. A thread without a
// context returns at once, so a second call does nothing.
void base_term(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr) return;
  ZRHandle* h = zrGetHandle();
  if (ctx->handler_token != nullptr) h->zrThreadPopHandler(ctx->thread, ctx->handler_token);
  ctx->handler_token = nullptr;
  // A log file is never opened by the engine; the field stays for the layout's sake.
  if (ctx->journal != nullptr) ctx->journal->ops->zrJournalFlush(ctx->journal);
  // Unbinding comes before the memory is released, so a later lookup cannot return a freed
  // context.
  const ZRStatus zrs = h->zrThreadSetLocal(ctx->thread, g_key, nullptr);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, nullptr);
  if (ctx->own_pool == 0) {
    BASE_POOL_FREE(ctx->pool, ctx, sizeof(Base_Thread_Local));
  } else {
    // The context lies in its own pool and goes with it, so it is not freed separately.
    base_destroy_memory_pool(ctx->pool);
  }
}

void base_release_queue_extension(void) {
  if (g_queue_extension == nullptr) return;
  zrGetHandle()->zrExtensionRelease(g_queue_extension);
  // Cleared so that a second run in this process loads it again.
  g_queue_extension = nullptr;
}

}  // extern "C"
