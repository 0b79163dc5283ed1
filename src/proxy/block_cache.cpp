#include "block_cache.h"

namespace zelko::proxy::detail {
namespace {

// Sizes up to 512 bytes in steps of 64; a thread keeps at most 64 blocks of each.
constexpr std::size_t step = 64;
constexpr std::size_t classes = 8;
constexpr std::size_t maxKept = 64;

struct FreeBlock {
  FreeBlock* next;
};

struct Lists {
  FreeBlock* head[classes] = {};
  std::size_t count[classes] = {};
  ~Lists() {
    for (std::size_t c = 0; c < classes; ++c) {
      while (FreeBlock* b = head[c]) {
        head[c] = b->next;
        ::operator delete(b);
      }
    }
  }
};

thread_local Lists lists;

// The class of a size, or classes when it is kept by nobody.
std::size_t classOf(std::size_t size) { return size == 0 ? classes : (size - 1) / step; }

}  // namespace

void* BlockCache::take(std::size_t size) {
  const std::size_t c = classOf(size);
  if (c >= classes) return ::operator new(size);
  Lists& l = lists;
  if (FreeBlock* b = l.head[c]) {
    l.head[c] = b->next;
    --l.count[c];
    return b;
  }
  return ::operator new((c + 1) * step);
}

void BlockCache::give(void* p, std::size_t size) noexcept {
  const std::size_t c = classOf(size);
  if (c >= classes) {
    ::operator delete(p);
    return;
  }
  Lists& l = lists;
  if (l.count[c] >= maxKept) {
    ::operator delete(p);
    return;
  }
  auto* b = static_cast<FreeBlock*>(p);
  b->next = l.head[c];
  l.head[c] = b;
  ++l.count[c];
}

}  // namespace zelko::proxy::detail
