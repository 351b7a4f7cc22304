// Parallel.cpp: the thread pool of one long call, its progress reports and its interruption.
#include "Parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace GeometryPython {

namespace {

// More threads than this are refused: each is a real thread, and results do not change anyway.
const long maximumThreads = 1024;
// How often the calling thread looks for Ctrl-C while the blocks run: with steps of a few tens
// of milliseconds, KeyboardInterrupt follows the signal within about a tenth of a second.
const std::chrono::milliseconds signalInterval(20);
// A thread is worth starting for about this many points of work (a fraction of a millisecond).
const double pointsPerThread = 100000.0;

// Threads kept between calls, so that a call does not pay for starting its threads (tens of
// microseconds each). One call uses the pool at a time; a call that finds it busy (another Python
// thread's, or one made from a progress callback) starts threads of its own. The pool is never
// destroyed: its idle threads wait until the process ends, and never touch Python.
class Pool {
public:
    // The pool of this process, or nullptr while another call is using it. A child process made by
    // fork has none of its parent's threads, so it builds a pool of its own.
    static Pool* Acquire()
    {
        static std::mutex instanceMutex;
        static Pool* instance = nullptr;
        std::lock_guard<std::mutex> lock(instanceMutex);
        if (instance == nullptr || instance->m_process != getpid())
            instance = new Pool();
        bool idle = false;
        return instance->m_busy.compare_exchange_strong(idle, true) ? instance : nullptr;
    }
    void Release() { m_busy = false; }

    // Runs task once on each of `count` pool threads, starting threads up to that number; returns
    // how many were engaged (fewer when the system refuses new threads). Each engaged thread
    // calls task exactly once, so the caller knows when the last has finished with it.
    std::size_t Start(std::size_t count, const std::function<void()>* task)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (m_threads < count) {
            try {
                std::thread(&Pool::Work, this, m_threads).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++m_threads;
        }
        m_task = task;
        m_engaged = std::min(count, m_threads);
        ++m_generation;
        m_wake.notify_all();
        return m_engaged;
    }

private:
    Pool() : m_process(getpid()) {}

    void Work(std::size_t index)
    {
        std::uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A thread started for a job belongs to it; the jobs before it are not its own.
            seen = m_generation - 1;
        }
        for (;;) {
            const std::function<void()>* task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_generation != seen; });
                seen = m_generation;
                if (index >= m_engaged)
                    continue;
                task = m_task;
            }
            (*task)();
        }
    }

    const pid_t m_process;
    std::atomic<bool> m_busy{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::size_t m_threads = 0;       // started so far; guarded by m_mutex
    std::size_t m_engaged = 0;       // threads 0 .. m_engaged - 1 run the current job
    std::uint64_t m_generation = 0;  // one more for every job
    const std::function<void()>* m_task = nullptr;
};

} // namespace

unsigned AvailableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

unsigned ToThreadCount(py::handle threads)
{
    if (threads.is_none())
        return AvailableCores();
    return static_cast<unsigned>(ToCount(threads, "threads", 1, maximumThreads, "None or an int"));
}

unsigned ThreadsFor(py::handle threadsObject, double points)
{
    const unsigned threads = ToThreadCount(threadsObject);
    if (!threadsObject.is_none())
        return threads;
    const double useful = std::max(1.0, std::floor(points / pointsPerThread));
    return useful < static_cast<double>(threads) ? static_cast<unsigned>(useful) : threads;
}

long ToCount(py::handle object, const char* name, long least, long most, const char* expected)
{
    // Any integer type (numpy's too) through operator.index; a bool is an int to Python but
    // never a count here.
    if (PyBool_Check(object.ptr()) || !PyIndex_Check(object.ptr())) {
        throw py::type_error(std::string(name) + " must be " + expected + "; got " +
                             py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    }
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr()));
    if (!index)
        throw py::error_already_set();
    int overflow = 0;
    const long count = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || count < least || count > most) {
        throw py::value_error(std::string(name) + " must lie in " + std::to_string(least) + ".." +
                              std::to_string(most) + "; got " + py::str(index).cast<std::string>());
    }
    return count;
}

Progress::Progress(py::handle progress, const char* description) : m_callback(py::none())
{
    if (progress.is_none() || progress.ptr() == Py_False)
        return;
    if (progress.ptr() == Py_True) {
        m_callback = py::module_::import("geometry._progress").attr("terminal_bar")(description);
        m_ownsBar = !m_callback.is_none();
        return;
    }
    if (!PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress must be None, a bool or a callable; got " +
                             py::str(py::type::handle_of(progress).attr("__name__")).cast<std::string>());
    }
    m_callback = py::reinterpret_borrow<py::object>(progress);
}

Progress::~Progress()
{
    if (!m_ownsBar)
        return;
    // Closing a bar must not replace the exception that may be unwinding through here.
    try {
        m_callback.attr("close")();
    } catch (py::error_already_set&) {
    }
}

void Progress::Report(std::size_t done, std::size_t total)
{
    m_callback(static_cast<double>(done) / static_cast<double>(total));
}

void RunBlocks(std::size_t blocks, unsigned threads, const std::function<void(std::size_t, const StopQuery&)>& work,
               Progress& progress)
{
    if (blocks == 0)
        return;
    const std::size_t poolSize = std::min<std::size_t>(std::max(threads, 1u), blocks);

    std::atomic<std::size_t> next(0);
    std::atomic<bool> stop(false);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> done(0); // blocks finished
    std::size_t running = 0;          // helper threads still inside their loop; guarded by mutex
    std::exception_ptr failure;
    // A Python exception raised on the calling thread while the blocks ran, fetched so that it
    // survives the release of the GIL.
    PyObject* errorType = nullptr;
    PyObject* errorValue = nullptr;
    PyObject* errorTrace = nullptr;
    std::size_t reported = 0; // blocks done at the last progress report

    const StopQuery stopped = [&] { return stop.load(); };
    const auto runBlock = [&](std::size_t b, const StopQuery& query) {
        try {
            work(b, query);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
        ++done;
        // Only a progress report needs the calling thread woken for every block.
        if (progress.active()) {
            std::lock_guard<std::mutex> lock(mutex);
            changed.notify_one();
        }
    };
    const auto claim = [&](std::size_t& b) {
        if (stop.load())
            return false;
        b = next.fetch_add(1);
        return b < blocks;
    };
    const std::function<void()> helper = [&] {
        std::size_t b;
        while (claim(b))
            runBlock(b, stopped);
        // Notified under the lock: once running reaches 0 the caller may return and take these
        // objects with it, so nothing of them is touched after the lock is released.
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        changed.notify_one();
    };

    {
        py::gil_scoped_release release;
        Pool* shared = poolSize > 1 ? Pool::Acquire() : nullptr;
        std::vector<std::thread> own;
        if (shared != nullptr) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                running = poolSize - 1;
            }
            const std::size_t engaged = shared->Start(poolSize - 1, &helper);
            std::lock_guard<std::mutex> lock(mutex);
            running -= poolSize - 1 - engaged;
        } else {
            own.reserve(poolSize - 1);
            for (std::size_t t = 1; t < poolSize; ++t) {
                try {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        ++running;
                    }
                    own.emplace_back(helper);
                } catch (const std::system_error&) {
                    // Fewer threads than asked for give the same results, only later.
                    std::lock_guard<std::mutex> lock(mutex);
                    --running;
                    break;
                }
            }
        }

        auto lastSignalCheck = std::chrono::steady_clock::now();
        // The calling thread's Python duties: a progress report when blocks were completed since
        // the last one, and a look for Ctrl-C now and then.
        const auto duties = [&] {
            const std::size_t finished = done.load();
            const bool report = progress.active() && finished != reported && !stop.load();
            const auto now = std::chrono::steady_clock::now();
            const bool checkSignals = now - lastSignalCheck >= signalInterval;
            if (!report && !checkSignals)
                return;
            py::gil_scoped_acquire acquire;
            lastSignalCheck = now;
            if (PyErr_CheckSignals() != 0) {
                PyErr_Fetch(&errorType, &errorValue, &errorTrace);
                stop = true;
                return;
            }
            if (!report)
                return;
            reported = finished;
            try {
                progress.Report(finished, blocks);
            } catch (py::error_already_set& e) {
                e.restore();
                PyErr_Fetch(&errorType, &errorValue, &errorTrace);
                stop = true;
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
            }
        };

        // Between the steps of its own blocks the calling thread attends to its duties too, so
        // that Ctrl-C is seen after one step, however long the block.
        const StopQuery callerStopped = [&] {
            duties();
            return stop.load();
        };
        std::size_t b;
        while (claim(b)) {
            runBlock(b, callerStopped);
            duties();
        }
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, signalInterval,
                                 [&] { return running == 0 || (progress.active() && done.load() != reported); });
                if (running == 0)
                    break;
            }
            duties();
        }
        for (std::thread& thread : own)
            thread.join();
        if (shared != nullptr)
            shared->Release();
    }

    if (errorType != nullptr) {
        PyErr_Restore(errorType, errorValue, errorTrace);
        throw py::error_already_set();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (progress.active() && reported != blocks)
        progress.Report(blocks, blocks);
}

void RunBlocks(std::size_t blocks, unsigned threads, const std::function<void(std::size_t)>& work,
               Progress& progress)
{
    RunBlocks(
        blocks, threads, [&](std::size_t b, const StopQuery&) { work(b); }, progress);
}

} // namespace GeometryPython
