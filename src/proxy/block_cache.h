#pragma once
// Small blocks kept by each thread for reuse (private to the proxy library). The header
// fields of a request and of its upstream answer are a handful of small blocks each,
// freed when the request ends; the next request takes the same sizes again, from here
// instead of the general allocator.
#include <cstddef>
#include <new>

namespace zelko::proxy::detail {

class BlockCache {
 public:
  static void* take(std::size_t size);
  static void give(void* p, std::size_t size) noexcept;
};

// An allocator over the calling thread's BlockCache. A block freed on another thread
// than the one that took it simply joins that thread's cache.
template <typename T>
struct Recycling {
  using value_type = T;
  Recycling() noexcept = default;
  template <typename U>
  Recycling(const Recycling<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(BlockCache::take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { BlockCache::give(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const Recycling<U>&) const noexcept {
    return true;
  }
};

}  // namespace zelko::proxy::detail
