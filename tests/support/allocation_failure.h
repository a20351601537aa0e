// Injects one allocation failure: while a FailingAllocation is alive, the
// allocation with the given index (0 = the first one after it was created)
// fails and every other one succeeds. It also counts the allocations
// attempted, so a test can first learn how many an object makes.
#pragma once

#include <cstddef>

#include "platform/memory.h"

namespace varnoskel::testing {

class FailingAllocation {
public:
    /// failingIndex -1 lets every allocation succeed and only counts them.
    explicit FailingAllocation(int failingIndex) noexcept
    {
        failingIndex_ = failingIndex;
        attempts_ = 0;
        previous_ = platform::setAllocationFailureHook(&decide);
    }
    ~FailingAllocation() { platform::setAllocationFailureHook(previous_); }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    /// Allocations attempted since construction.
    int attempts() const noexcept { return attempts_; }

private:
    static bool decide(std::size_t) noexcept { return attempts_++ == failingIndex_; }

    static inline int failingIndex_ = -1;
    static inline int attempts_ = 0;
    platform::AllocationFailureHook previous_;
};

/// How many allocations constructing an object with `make` attempts.
template <class Make>
int allocationsMadeBy(Make make)
{
    FailingAllocation counter(-1);
    make();
    return counter.attempts();
}

}  // namespace varnoskel::testing
