#pragma once
// The memory that request bodies may hold at once, across every connection (private to
// the proxy library). A body is charged while it is read and for as long as its request
// runs; a body that is rewritten (another model name) or translated (another API shape)
// is charged again for the copies that makes. A charge that does not fit is refused, and
// the client is told to come back (503 with Retry-After) instead of the process growing
// with every concurrent large body.
#include <atomic>
#include <cstddef>

namespace zelko::proxy::detail {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  std::size_t limit() const { return limit_; }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  // The most ever held at once (for tests and logs).
  std::size_t peak() const { return peak_.load(std::memory_order_relaxed); }

  bool take(std::size_t n);
  void give(std::size_t n);

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
};

// One request's charge, returned when it goes. Returning a large one hands the freed
// memory back to the system: the allocator would otherwise keep the pages of a few
// large bodies for the life of the process.
class BodyCharge {
 public:
  BodyCharge() = default;
  explicit BodyCharge(BodyBudget& budget) : budget_(&budget) {}
  ~BodyCharge() { release(); }
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;

  // Adds n to the charge; false (nothing added) when the budget cannot take it.
  bool grow(std::size_t n);
  std::size_t amount() const { return amount_; }
  void release();

 private:
  BodyBudget* budget_ = nullptr;
  std::size_t amount_ = 0;
};

// Gives the pages of freed memory back to the system where the allocator keeps them.
void releaseFreedMemory();

}  // namespace zelko::proxy::detail
