// Parallel.h: runs the blocks of a long call over threads with the GIL released, reporting
// progress and honouring Ctrl-C from the calling thread.
#pragma once

#include <cstddef>
#include <functional>

#include <pybind11/pybind11.h>

namespace GeometryPython {

namespace py = pybind11;

// The number of cores this process may run on (its CPU affinity), at least 1.
unsigned AvailableCores();

// The thread count a caller asked for: None gives AvailableCores(); anything but an int >= 1 is
// refused (TypeError, ValueError).
unsigned ToThreadCount(py::handle threads);

// The progress argument of the long calls: None or False for none, a callable that receives the
// fraction done (0 < f <= 1), or True for a terminal bar (when tqdm is installed and stderr is a
// terminal; nothing otherwise). Anything else is a TypeError.
class Progress {
public:
    explicit Progress(py::handle progress, const char* description);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    bool active() const { return !m_callback.is_none(); }
    // Calls the callback with done / total (GIL held by the caller).
    void Report(std::size_t done, std::size_t total);

private:
    py::object m_callback;
    bool m_ownsBar = false;
};

// Calls work(b) for every block b in [0, blocks), on up to `threads` threads of which the calling
// thread is one; threads == 1 runs everything on the calling thread. The GIL is released while
// blocks run. Blocks write disjoint outputs, so the results do not depend on the thread count or
// on which thread ran a block. A Python exception raised by the progress callback or by a signal
// handler (Ctrl-C) stops the remaining blocks and is raised here; so is an exception of work.
// Must be called with the GIL held.
void RunBlocks(std::size_t blocks, unsigned threads, const std::function<void(std::size_t)>& work,
               Progress& progress);

} // namespace GeometryPython
