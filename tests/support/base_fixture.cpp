// Test support for engine code: a host thread with a base context per test, and a journal that
// records every write with its type.
#include "support/base_fixture.h"

#include <unistd.h>
#include <zr/host.h>
#include <zr/zrepdl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/exception.h"
#include "base/host_glue.h"

namespace belu_test {

struct Recording_Journal_Ops {
  static Recording_Journal* owner(ZRJournal* j) {
    return static_cast<Recording_Journal::Impl_Journal*>(j)->owner;
  }
  static ZRStatus destroy(ZRJournal*) { return ZR_OK; }
  static ZRStatus flush(ZRJournal* j) {
    Recording_Journal* r = owner(j);
    std::lock_guard<std::mutex> lock(r->mutex_);
    r->flushes_++;
    return ZR_OK;
  }
  static ZRStatus format(ZRJournal*, const char16_t* fmt, int32_t reserved, char16_t* buffer,
                         int32_t capacity, int32_t* length, va_list args) {
    ZRJournal* host = zr::host::stdout_journal();
    return host->ops->zrJournalFormat(host, fmt, reserved, buffer, capacity, length, args);
  }
  static void record(ZRJournal* j, int32_t type, std::u16string_view text) {
    Recording_Journal* r = owner(j);
    std::lock_guard<std::mutex> lock(r->mutex_);
    r->writes_.push_back({type, zr::host::utf16_to_utf8(text)});
  }
  static ZRStatus write(ZRJournal* j, int32_t type, const char16_t* text, int32_t count,
                        va_list args) {
    if (count > 0) {
      record(j, type, std::u16string_view(text, count));
      return ZR_OK;
    }
    char16_t buffer[8192];
    int32_t length = 0;
    ZRStatus status = format(j, text, 0, buffer, 8192, &length, args);
    record(j, type, std::u16string_view(buffer, length));
    return status;
  }
  static ZRStatus get_message(ZRJournal*, uint32_t id, char16_t* buffer, int32_t capacity,
                              int32_t* length, va_list args) {
    ZRJournal* host = zr::host::stdout_journal();
    return host->ops->zrJournalGetMessage(host, id, buffer, capacity, length, args);
  }
  static ZRStatus issue(ZRJournal* j, int32_t severity, uint32_t id, va_list args) {
    char16_t buffer[8192];
    int32_t length = 0;
    ZRJournal* host = zr::host::stdout_journal();
    ZRStatus status = host->ops->zrJournalGetMessage(host, id, buffer, 8192, &length, args);
    if (status == ZR_OK) record(j, severity, std::u16string_view(buffer, length));
    return status;
  }
};

namespace {
const ZRJournalOps kRecordingOps = {
    Recording_Journal_Ops::destroy,     Recording_Journal_Ops::flush,
    Recording_Journal_Ops::format,      Recording_Journal_Ops::write,
    Recording_Journal_Ops::get_message, Recording_Journal_Ops::issue,
};
}  // namespace

Recording_Journal::Recording_Journal() {
  journal_.ops = &kRecordingOps;
  journal_.owner = this;
  clear();
}

std::vector<Recording_Journal::Write> Recording_Journal::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

std::string Recording_Journal::text() const {
  std::string all;
  for (const auto& w : writes()) all += w.text + "\n";
  return all;
}

int Recording_Journal::flushes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushes_;
}

void Recording_Journal::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.clear();
  flushes_ = 0;
}

void Base_Test::SetUp() {
  ZRHandle* h = zr::host::handle();
  base_bind_host(h);
  zr::host::adopt_current_thread("main");
  ASSERT_EQ(base_init_io(), 0);
  unsigned char attributes[24] = {};
  pool_ = h->zrPoolCreate(h, attributes, nullptr, "test pool");
  ASSERT_NE(pool_, nullptr);
  journal_.clear();
  if (auto_context_) make_context();
}

void Base_Test::make_context(bool with_journal, const char* debug_flags, int32_t encoding) {
  context_ = base_init(pool_, with_journal ? journal_.journal() : nullptr, encoding, debug_flags);
  ASSERT_NE(context_, nullptr);
}

void Base_Test::TearDown() {
  ZRHandle* h = zr::host::handle();
  if (base_get_thread_local() != nullptr) base_term();
  if (pool_ != nullptr) h->zrPoolDestroy(pool_);
  pool_ = nullptr;
  context_ = nullptr;
  base_term_io();
  h->zrSystemControl(ZR_SC_SET_STATUS, 0, ZR_SC_STATUS_FLAGS);
  zr::host::release_current_thread();
}

bool Base_Test::guarded(const std::function<void()>& fn) {
  Guarded_Block block;
  return block.run(fn);
}

Stdout_Capture::Stdout_Capture() : active_(true) {
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  file_ = std::tmpfile();
  dup2(fileno(file_), STDOUT_FILENO);
}

Stdout_Capture::~Stdout_Capture() {
  if (active_) take();
}

std::string Stdout_Capture::take() {
  if (!active_) return {};
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  active_ = false;
  std::string out;
  std::rewind(file_);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
  std::fclose(file_);
  return out;
}

namespace {

ZRHandle* g_real_host = nullptr;
const void* g_real_pool_interface = nullptr;

ZREPDLPool* pool_without_workers(ZRExtension*, const ZREPDLAttributes*, int32_t, const char*) {
  return nullptr;
}

const ZREPDLInterface kPoolWithoutWorkers = {sizeof(ZREPDLInterface), pool_without_workers};

const void* interface_without_workers(ZRExtension* extension) {
  const void* real = g_real_host->zrExtensionInterface(extension);
  return real == g_real_pool_interface ? &kPoolWithoutWorkers : real;
}

}  // namespace

Pools_Without_Workers::Pools_Without_Workers() : host_(zrGetHandle()), table_(*host_) {
  ZRExtension* pools = host_->zrLoadExtension(host_, u"zrepdl", 6, 0);
  g_real_pool_interface = pools != nullptr ? host_->zrExtensionInterface(pools) : nullptr;
  if (pools != nullptr) host_->zrExtensionRelease(pools);
  g_real_host = host_;
  table_.zrExtensionInterface = interface_without_workers;
  base_bind_host(&table_);
}

Pools_Without_Workers::~Pools_Without_Workers() {
  base_bind_host(host_);
}

}  // namespace belu_test
