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
// refused (TypeError, ValueError). Any integer type is taken, numpy's too.
unsigned ToThreadCount(py::handle threads);

// The threads for a call of about `points` points of work: a count the caller gives is used as it
// is; with None, one thread per 100000 points (a fraction of a millisecond) up to
// ToThreadCount(None), at least 1, so that small calls do not pay for threads they cannot use.
// Results are the same for every count.
unsigned ThreadsFor(py::handle threads, double points);

// a / b rounded up, for b > 0: the blocks of b items that hold a items.
inline std::size_t CeilDivide(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// An integer argument in least..most: any integer type (int, numpy.int64, anything with
// __index__) but bool, else TypeError "<name> must be <expected>; got <type>"; out of range
// ValueError "<name> must lie in least..most; got <value>".
long ToCount(py::handle object, const char* name, long least, long most, const char* expected);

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

// What a block's work asks between its steps (a frame, a group of frames, a tile of pairs): true
// when the call is being stopped (Ctrl-C, an exception elsewhere), and the block should return
// at once. Asked on the calling thread, it also looks for Ctrl-C and reports progress now and
// then (taking the GIL for it).
using StopQuery = std::function<bool()>;

// Calls work(b, stopped) for every block b in [0, blocks), on up to `threads` threads of which
// the calling thread is one; threads == 1 runs everything on the calling thread. The GIL is
// released while blocks run. Blocks write disjoint outputs, so the results do not depend on the
// thread count or on which thread ran a block. A Python exception raised by the progress callback
// or by a signal handler (Ctrl-C) stops the remaining blocks and is raised here; so is an
// exception of work. A block that asks stopped() between steps of a few tens of milliseconds
// makes the call stop within about that time. Must be called with the GIL held.
void RunBlocks(std::size_t blocks, unsigned threads, const std::function<void(std::size_t, const StopQuery&)>& work,
               Progress& progress);
// The same for work that runs each block to its end.
void RunBlocks(std::size_t blocks, unsigned threads, const std::function<void(std::size_t)>& work,
               Progress& progress);

} // namespace GeometryPython
