// The host function table. Like SQLite's sqlite3_api_routines, one struct of function pointers
// is handed to every module when it loads; modules keep it in a global and never see the
// host's objects other than through it.
#include "host_internal.h"

namespace zr::host {

namespace {

ZRHandleS make_table() {
  using namespace detail;
  ZRHandleS t{};
  t.size = sizeof(ZRHandleS);
  t.version = 1;

  t.zrEventCreate = event_create;
  t.zrEventPost = event_post;
  t.zrEventReset = event_reset;
  t.zrEventDestroy = event_destroy;

  t.zrLockCreate = lock_create;
  t.zrLockAcquire = lock_acquire;
  t.zrLockRelease = lock_release;
  t.zrLockDestroy = lock_destroy;

  t.zrLoadExtension = load_extension;
  t.zrExtensionRelease = extension_release;
  t.zrExtensionInterface = extension_interface;

  t.zrJournalCreate = journal_create;

  t.zrPoolCreate = pool_create;
  t.zrPoolAlloc = pool_alloc;
  t.zrPoolFree = pool_free;
  t.zrPoolDestroy = pool_destroy;

  t.zrThreadCreate = thread_create;
  t.zrThreadDestroy = thread_destroy;
  t.zrGetThreadHandle = get_thread_handle;
  t.zrThreadGetName = thread_get_name;
  t.zrThreadGetState = thread_get_state;
  t.zrThreadPushHandler = thread_push_handler;
  t.zrThreadPopHandler = thread_pop_handler;
  t.zrThreadSetLocal = thread_set_local;
  t.zrThreadGetLocal = thread_get_local;
  t.zrThreadWait = thread_wait;
  t.zrThreadPoll = thread_poll;

  t.zrTLSCreate = tls_create;
  t.zrTLSDestroy = tls_destroy;

  t.zrNameValueExists = name_value_exists;
  t.zrNameValueGet = name_value_get;
  t.zrNameValueSet = name_value_set;

  t.zrExceptionRaise = exception_raise;
  t.zrExceptionResume = exception_resume;
  t.zrExceptionCode = exception_code;

  t.zrNLSService = nls_service();
  t.zrClockService = clock_service();
  t.zrDefaultJournal = stdout_journal();
  t.zrDefaultThread = default_thread();

  t.zrSystemControl = system_control;
  return t;
}

}  // namespace

ZRHandle* handle() {
  // Made once, on first use, and never changed afterwards, so readers need no lock.
  static ZRHandleS table = make_table();
  return &table;
}

}  // namespace zr::host
