// RunDetached.h: runs a call on a thread of its own, so a test can give up on a call that hangs.
#pragma once

#include <future>
#include <thread>
#include <utility>

namespace TestSupport {

// Starts work() on a detached thread and returns the future of its result; the test waits on it
// with wait_for. A future from std::async would wait for a hanging call when destroyed, turning
// the failure back into a hang; this one does not. work must own everything it touches (capture
// by value), since a call that never ends outlives the test.
template <class Work>
auto RunDetached(Work work) -> std::future<decltype(work())>
{
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
}

} // namespace TestSupport
