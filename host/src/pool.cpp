// Host memory pools.
//
// What the engine relies on: zero-filled 16-byte aligned blocks of any size, freed blocks
// reused (a 64 KB scratch block is taken and freed for every formatted text), one pool shared
// by all worker threads of a chunk, and destroy freeing everything at once.
//
// Layout: blocks up to 64 KiB come in 44 size classes (16-byte steps up to 128 bytes, then
// four steps per power of two) and are carved from large anonymous mappings, which start
// zeroed. A pool has a few shards, each with its own spin lock, free lists and current
// mapping. A thread allocates from "its" shard (the least used one when it first allocates),
// so threads sharing a pool rarely meet on a lock. A freed block goes back to the shard that
// carved it, which keeps memory bounded when one thread allocates and another frees. Larger
// blocks come from calloc and sit on a list for destroy.
//
// Every block has a 16-byte header before it (zrPoolFree gets no size). The header also keeps
// how far the block may have been written ("dirty"): a reused block is cleared only up to
// that extent, never beyond the size asked for, so zeroing costs no more than what its user
// could have written.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host_internal.h"

// A freed block kept for reuse is still mapped, so the address sanitizer would not see a late
// use of it; the block is marked unusable while it waits and usable again when handed out.
#if defined(__SANITIZE_ADDRESS__)
#define BELU_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BELU_POOL_ASAN 1
#endif
#endif
// The leak sanitizer scans the heap, the stacks and the globals for pointers, not anonymous
// mappings: a heap object whose only pointer sits in a pool block (a pool's own record, kept
// in a block of another pool, as the message catalog keeps it) was reported as leaked while
// its pool was live. Each mapping of a pool is a root of the scan while it is mapped.
#ifdef BELU_POOL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#define POOL_MAPPED(p, n) __lsan_register_root_region(p, n)
#define POOL_UNMAPPED(p, n) __lsan_unregister_root_region(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#define POOL_MAPPED(p, n) ((void)(p), (void)(n))
#define POOL_UNMAPPED(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr int kShards = 8;
constexpr int kClasses = 44;
constexpr uint64_t kMaxSmall = 65536;  // larger blocks come from calloc
constexpr uint16_t kLargeClass = 0xFFFF;
constexpr uint64_t kMagic = 0x5A52504F4F4C0000ull;  // "ZRPOOL": marks a block in use
constexpr size_t kFirstChunk = 256 * 1024;
constexpr size_t kMaxChunk = 4 * 1024 * 1024;
constexpr size_t kChunkHeader = 64;
constexpr size_t kHugePage = 2 * 1024 * 1024;

struct Header {
  union {
    Header* next;    // on a free list
    uint64_t magic;  // in use: kMagic ^ the pool's address
  };
  uint32_t dirty;  // bytes from the start of the block that may be non-zero
  uint16_t cls;    // size class, or kLargeClass
  uint16_t shard;  // shard that carved it (small blocks)
};
static_assert(sizeof(Header) == 16);

// A block larger than kMaxSmall: its own calloc or mapping, linked into the pool's list.
struct Large_Node {
  Large_Node* prev;
  Large_Node* next;
  uint64_t bytes;
  uint64_t mapped;  // length of its own mapping, or 0 for a calloc block
  uint64_t dirty;   // mapped blocks: bytes from the start that may be non-zero
  uint64_t reserved;
};
static_assert(sizeof(Large_Node) % 16 == 0);

struct Chunk {
  Chunk* next;
  size_t bytes;
};

// Bytes all pools hold from the system: mappings and large blocks.
std::atomic<uint64_t> g_bytes_held{0};

uint64_t large_bytes(uint64_t size) {
  return sizeof(Large_Node) + sizeof(Header) + size;
}

// What a large block holds from the system.
uint64_t held_bytes(const Large_Node* node) {
  return node->mapped != 0 ? node->mapped : large_bytes(node->bytes);
}

constexpr uint32_t class_size(int cls) {
  if (cls < 8) return static_cast<uint32_t>(16 * (cls + 1));
  int p = 7 + (cls - 8) / 4;  // block in (2^p, 2^(p+1)]
  int k = (cls - 8) % 4 + 1;
  return (1u << p) + static_cast<uint32_t>(k) * (1u << (p - 2));
}
static_assert(class_size(0) == 16 && class_size(7) == 128 && class_size(8) == 160);
static_assert(class_size(kClasses - 1) == kMaxSmall);

inline int size_class(uint64_t size) {
  if (size <= 128) return size == 0 ? 0 : static_cast<int>((size + 15) / 16) - 1;
  int p = 63 - __builtin_clzll(size - 1);  // 2^p < size <= 2^(p+1)
  uint64_t step = 1ull << (p - 2);
  int k = static_cast<int>((size - (1ull << p) + step - 1) / step);
  return 8 + (p - 7) * 4 + (k - 1);
}

inline size_t stride(int cls) {
  return sizeof(Header) + class_size(cls);
}

// The shard of the calling thread, the same for every pool. A thread takes the shard that
// the fewest live threads use and gives it back when it ends, so up to kShards threads that
// run at the same time never share one, however many threads came and went before.
std::atomic<int> g_shard_users[kShards];

// The index is read on every allocation: a plain initial-exec thread-local is one load,
// where a thread_local with a destructor goes through __tls_get_addr and a guard. The claim
// object only exists to give the shard back at thread exit.
__attribute__((tls_model("initial-exec"))) thread_local int t_shard = -1;

struct Shard_Claim {
  int index = -1;
  ~Shard_Claim() {
    if (index >= 0) g_shard_users[index].fetch_sub(1, std::memory_order_relaxed);
  }
};
thread_local Shard_Claim t_claim;

[[gnu::noinline]] int take_shard() {
  int best = 0;
  for (int i = 1; i < kShards; ++i) {
    if (g_shard_users[i].load(std::memory_order_relaxed) <
        g_shard_users[best].load(std::memory_order_relaxed)) {
      best = i;
    }
  }
  g_shard_users[best].fetch_add(1, std::memory_order_relaxed);
  t_claim.index = best;
  return t_shard = best;
}

inline int my_shard() {
  int i = t_shard;
  return i >= 0 ? i : take_shard();
}

// A shard's lock is held for a few loads and stores and almost never contended (each running
// thread has its own shard), so a spin lock costs half of a mutex. A holder that was
// preempted is waited for with yields rather than burning the processor.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Spin_Lock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
          cpu_relax();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

struct alignas(64) Shard {
  Spin_Lock mutex;
  Header* free[kClasses] = {};
  char* bump = nullptr;
  char* end = nullptr;
  Chunk* chunks = nullptr;
  size_t next_chunk = kFirstChunk;
};

}  // namespace

// Freed mapped blocks a pool keeps for reuse, at most.
constexpr int kSpares = 8;

struct ZRPoolS {
  std::string name;
  Shard shards[kShards];
  std::mutex large_mutex;
  Large_Node* large = nullptr;
  Large_Node* spares[kSpares] = {};  // under large_mutex; the oldest first
};

namespace zr::host::detail {

namespace {

void release_large(Large_Node* node) {
  g_bytes_held.fetch_sub(held_bytes(node), std::memory_order_relaxed);
  if (node->mapped != 0) {
    POOL_UNPOISON(node, node->mapped);
    POOL_UNMAPPED(node, node->mapped);
    munmap(node, node->mapped);
  } else
    std::free(node);
}

// Memory ran out: the freed blocks the pool keeps for reuse go back to the system first, and
// the caller tries once more. Whether any was given back.
bool release_spares(ZRPool* pool) {
  Large_Node* kept[kSpares] = {};
  {
    std::lock_guard lock(pool->large_mutex);
    std::copy(std::begin(pool->spares), std::end(pool->spares), kept);
    std::fill(std::begin(pool->spares), std::end(pool->spares), nullptr);
  }
  bool any = false;
  for (Large_Node* n : kept) {
    if (n == nullptr) continue;
    release_large(n);
    any = true;
  }
  return any;
}

void* map_or_release(ZRPool* pool, size_t bytes) {
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED && release_spares(pool)) {
    map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (map != MAP_FAILED) POOL_MAPPED(map, bytes);
  return map;
}

// Gives the rest of the shard's current mapping to the free lists (it is still zero), and
// maps a new one big enough for at least one block of cls. Called with the shard locked.
bool refill(ZRPool* pool, Shard& s, int shard_index, int cls) {
  while (s.bump != nullptr && static_cast<size_t>(s.end - s.bump) >= stride(0)) {
    size_t left = static_cast<size_t>(s.end - s.bump);
    int c = kClasses - 1;
    while (stride(c) > left) --c;
    auto* h = reinterpret_cast<Header*>(s.bump);
    h->cls = static_cast<uint16_t>(c);
    h->shard = static_cast<uint16_t>(shard_index);
    h->dirty = 0;
    h->next = s.free[c];
    s.free[c] = h;
    s.bump += stride(c);
  }
  size_t bytes = s.next_chunk;
  while (bytes < kChunkHeader + stride(cls)) bytes *= 2;
  void* map = map_or_release(pool, bytes);
  if (map == MAP_FAILED) return false;
  g_bytes_held.fetch_add(bytes, std::memory_order_relaxed);
  // Large chunks are filled front to back: huge pages save most of their page faults.
  if (bytes >= kHugePage) madvise(map, bytes, MADV_HUGEPAGE);
  auto* chunk = static_cast<Chunk*>(map);
  chunk->bytes = bytes;
  chunk->next = s.chunks;
  s.chunks = chunk;
  s.bump = static_cast<char*>(map) + kChunkHeader;
  s.end = static_cast<char*>(map) + bytes;
  if (s.next_chunk < kMaxChunk) s.next_chunk *= 2;
  return true;
}

// A spare that holds size bytes without being more than twice as big, taken out of the list;
// spares too small for it are given back to the system (a block that grows leaves its smaller
// forms behind, which nothing asks for again). Called with large_mutex held.
Large_Node* take_spare(ZRPool* pool, uint64_t mapped, Large_Node** outgrown) {
  Large_Node* best = nullptr;
  int at = -1;
  int kept = 0;
  for (int i = 0; i < kSpares; ++i) {
    Large_Node* n = pool->spares[i];
    if (n == nullptr) continue;
    if (n->mapped < mapped) {
      n->next = *outgrown;
      *outgrown = n;
      continue;
    }
    if (n->mapped <= 2 * mapped && (best == nullptr || n->mapped < best->mapped)) {
      best = n;
      at = kept;
    }
    pool->spares[kept++] = n;
  }
  for (int i = kept; i < kSpares; ++i) pool->spares[i] = nullptr;
  if (best == nullptr) return nullptr;
  for (int i = at; i + 1 < kSpares; ++i) pool->spares[i] = pool->spares[i + 1];
  pool->spares[kSpares - 1] = nullptr;
  return best;
}

// Blocks of a huge page or more get a mapping of their own that asks for huge pages, as big
// chunks do, and a freed one is kept for the next block of about its size. From calloc they
// would be mapped in 4 KiB pages and unmapped when freed, and a step that allocates and fills
// such a block afresh in every round (the leg demands of each decomposition iteration) would
// take a page fault per 4 KiB each time: on a virtual machine those faults cost more than the
// work done in the block. A reused block is cleared as far as it was ever handed out.
void* alloc_large(ZRPool* pool, uint64_t size) {
  if (size > (1ull << 46)) return nullptr;
  Large_Node* node = nullptr;
  if (size >= kHugePage) {
    const uint64_t mapped = (large_bytes(size) + 4095) & ~uint64_t{4095};
    Large_Node* outgrown = nullptr;
    {
      std::lock_guard lock(pool->large_mutex);
      node = take_spare(pool, mapped, &outgrown);
    }
    while (outgrown != nullptr) {
      Large_Node* next = outgrown->next;
      release_large(outgrown);
      outgrown = next;
    }
    if (node != nullptr) {
      POOL_UNPOISON(node + 1, node->mapped - sizeof(Large_Node));
      std::memset(node + 1, 0, sizeof(Header) + (node->dirty < size ? node->dirty : size));
    } else {
      void* map = map_or_release(pool, mapped);
      if (map == MAP_FAILED) return nullptr;
      madvise(map, mapped, MADV_HUGEPAGE);
      node = static_cast<Large_Node*>(map);
      node->mapped = mapped;
      g_bytes_held.fetch_add(mapped, std::memory_order_relaxed);
    }
    if (size > node->dirty) node->dirty = size;
  } else {
    node = static_cast<Large_Node*>(std::calloc(1, large_bytes(size)));  // 16-aligned
    if (node == nullptr && release_spares(pool)) {
      node = static_cast<Large_Node*>(std::calloc(1, large_bytes(size)));
    }
    if (node == nullptr) return nullptr;
    g_bytes_held.fetch_add(large_bytes(size), std::memory_order_relaxed);
  }
  node->bytes = size;
  auto* h = reinterpret_cast<Header*>(node + 1);
  h->magic = kMagic ^ reinterpret_cast<uintptr_t>(pool);
  h->cls = kLargeClass;
  {
    std::lock_guard lock(pool->large_mutex);
    node->prev = nullptr;
    node->next = pool->large;
    if (pool->large != nullptr) pool->large->prev = node;
    pool->large = node;
  }
  return h + 1;
}

[[noreturn]] void bad_free(ZRPool* pool, void* block) {
  std::fprintf(stderr, "zrPoolFree: %p is not a block in use of pool %p (%s)\n", block,
               static_cast<void*>(pool), pool->name.c_str());
  std::abort();
}

}  // namespace

ZRPool* pool_create(ZRHandle*, const void*, void*, const char* name) {
  auto* pool = new (std::nothrow) ZRPoolS;
  if (pool != nullptr && name != nullptr) pool->name = name;
  return pool;
}

// Blocks are always zero-filled, whether or not ZR_POOL_ZERO is given.
void* pool_alloc(ZRPool* pool, uint64_t size, uint32_t) {
  if (pool == nullptr) return nullptr;
#ifdef BELU_FAULT_INJECTION
  if (allocation_fails()) return nullptr;
#endif
  if (size > kMaxSmall) return alloc_large(pool, size);
  int cls = size_class(size);
  int si = my_shard();
  Shard& s = pool->shards[si];
  Header* h;
  {
    std::lock_guard lock(s.mutex);
    h = s.free[cls];
    if (h != nullptr) {
      s.free[cls] = h->next;
    } else {
      if (static_cast<size_t>(s.end - s.bump) < stride(cls) && !refill(pool, s, si, cls)) {
        return nullptr;
      }
      h = reinterpret_cast<Header*>(s.bump);
      s.bump += stride(cls);
      h->cls = static_cast<uint16_t>(cls);
      h->shard = static_cast<uint16_t>(si);
      h->dirty = 0;
    }
  }
  uint32_t want = static_cast<uint32_t>(size);
  if (h->dirty != 0) std::memset(h + 1, 0, h->dirty < want ? h->dirty : want);
  if (want > h->dirty) h->dirty = want;
  h->magic = kMagic ^ reinterpret_cast<uintptr_t>(pool);
  return h + 1;
}

void pool_free(ZRPool* pool, void* block) {
  if (pool == nullptr || block == nullptr) return;
  auto* h = static_cast<Header*>(block) - 1;
  if (h->magic != (kMagic ^ reinterpret_cast<uintptr_t>(pool))) bad_free(pool, block);
  if (h->cls == kLargeClass) {
    auto* node = reinterpret_cast<Large_Node*>(h) - 1;
    {
      std::lock_guard lock(pool->large_mutex);
      if (node->prev != nullptr)
        node->prev->next = node->next;
      else
        pool->large = node->next;
      if (node->next != nullptr) node->next->prev = node->prev;
    }
    h->magic = 0;
    if (node->mapped == 0) {
      release_large(node);
      return;
    }
    POOL_POISON(node + 1, node->mapped - sizeof(Large_Node));
    Large_Node* oldest = nullptr;
    {
      std::lock_guard lock(pool->large_mutex);
      oldest = pool->spares[0];
      int i = 0;
      if (oldest != nullptr && pool->spares[kSpares - 1] != nullptr) {
        for (; i + 1 < kSpares; ++i) pool->spares[i] = pool->spares[i + 1];
      } else {
        oldest = nullptr;
        while (pool->spares[i] != nullptr) ++i;
      }
      pool->spares[i] = node;
    }
    if (oldest != nullptr) release_large(oldest);
    return;
  }
  if (h->cls >= kClasses || h->shard >= kShards) bad_free(pool, block);
  Shard& s = pool->shards[h->shard];
  std::lock_guard lock(s.mutex);
  h->next = s.free[h->cls];
  s.free[h->cls] = h;
}

void pool_destroy(ZRPool* pool) {
  if (pool == nullptr) return;
  for (Shard& s : pool->shards) {
    for (Chunk* c = s.chunks; c != nullptr;) {
      Chunk* next = c->next;
      g_bytes_held.fetch_sub(c->bytes, std::memory_order_relaxed);
      POOL_UNMAPPED(c, c->bytes);
      munmap(c, c->bytes);
      c = next;
    }
  }
  for (Large_Node* n = pool->large; n != nullptr;) {
    Large_Node* next = n->next;
    release_large(n);
    n = next;
  }
  for (Large_Node* n : pool->spares) {
    if (n != nullptr) release_large(n);
  }
  delete pool;
}

}  // namespace zr::host::detail

namespace zr::host {

uint64_t pool_bytes_held() {
  return g_bytes_held.load(std::memory_order_relaxed);
}

}  // namespace zr::host
