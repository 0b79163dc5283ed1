#include "body_budget.h"

// A C library header first: it defines __GLIBC__, which the test below needs.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelko::proxy::detail {

namespace {
// Charges from this size on give their memory back to the system when they end.
constexpr std::size_t largeCharge = 1u << 20;
}  // namespace

bool BodyBudget::take(std::size_t n) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ || held > limit_ - n) return false;
  } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  while (held + n > peak && !peak_.compare_exchange_weak(peak, held + n, std::memory_order_relaxed)) {
  }
  return true;
}

void BodyBudget::give(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

bool BodyCharge::grow(std::size_t n) {
  if (!budget_ || n == 0) return budget_ != nullptr;
  if (!budget_->take(n)) return false;
  amount_ += n;
  return true;
}

void BodyCharge::release() {
  if (!budget_ || amount_ == 0) return;
  budget_->give(amount_);
  const bool large = amount_ >= largeCharge;
  amount_ = 0;
  if (large) releaseFreedMemory();
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  // The documents made from large bodies are many small blocks in the heap; glibc keeps
  // the pages they freed resident (and, unless the threshold is fixed as the monitor
  // fixes it, serves later large blocks from the heap too).
  ::malloc_trim(0);
#endif
}

}  // namespace zelko::proxy::detail
