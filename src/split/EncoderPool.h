// SPDX-License-Identifier: MIT
#pragma once

// The split engine's inside, shared by its forward and backward runs: the encoder pool and one file's run as the
// pool sees it. Included by the engine's own sources only.

#include "split/SplitEngine.h"

#include "encode/PngEncoder.h"
#include "imaging/TGPImage.h"
#include "split/SplitPlan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace fc {

inline constexpr std::size_t kQueuedBytes = std::size_t{256} << 20;
inline constexpr std::size_t kHeldBytes = std::size_t{128} << 20;

/** A failure kept without allocating (out of memory is one), its detail cut to the buffer. */
struct HeldFailure
{
    Status status = Status::Ok;
    char detail[160] = {};

    void keep(Status kind, const char* words = "") noexcept
    {
        status = kind;
        const std::size_t length = std::min(std::strlen(words), sizeof detail - 1);
        std::memcpy(detail, words, length);
        detail[length] = '\0';
    }
    /** From an exception's type: std::bad_alloc is out of memory, any other is told by its words. */
    void keep(const std::exception& error) noexcept
    {
        if (dynamic_cast<const std::bad_alloc*>(&error))
            keep(Status::OutOfMemory);
        else
            keep(Status::Unexpected, error.what());
    }
    bool held() const
    {
        return status != Status::Ok;
    }
    /** Allocates. */
    Failure value() const
    {
        return Failure{status, detail};
    }
};

/**
 * Encodes one frame through `plan` (`writable`: the frame's private copy, which its background may be composited
 * into, or null). A failed allocation is thrown so that the whole file's split ends, not just this frame.
 */
bool encodeFrame(const FrameView& frame, std::vector<std::uint8_t>& out, Failure& error, const SplitPlan& plan,
                 std::uint8_t* writable = nullptr);

/**
 * Why a file whose load gave no frames cannot be split, for every engine alike: out of memory, the load's own
 * failure, or that it holds no frames. `loadStatus` is the load's verdict, taken before anything else touched the
 * image; `damage` receives the file's damage.
 */
Failure unreadableReason(const TGPImage& image, Status loadStatus, std::string& damage);

/**
 * Plans the split of `imagePath`, loaded in `image`, into result.outputFolder for result.frameCount frames. False
 * with `result` Unreadable and its reason when the file does not fit the plan's options.
 */
bool planFile(SplitPlan& plan, const std::string& imagePath, const TGPImage& image, SplitResult& result);

/**
 * The loading steps of one file on a thread of their own, so that the window stays live through a long load: begun
 * (possibly well ahead, then into fresh memory), then finished into the window's animation.
 */
class AsideLoad
{
public:
    AsideLoad() = default;
    AsideLoad(const AsideLoad&) = delete;
    AsideLoad& operator=(const AsideLoad&) = delete;
    /** A load never finished is ended: its read stops (no other read does), and its thread is joined. */
    ~AsideLoad();

    /**
     * Starts reading `path` into `room` (a buffer given back by TGPImage::takeFileBuffer(), or none); `onRead` sees
     * the bytes once read, on the loading thread. False when no thread could be started: nothing is begun.
     */
    bool begin(const std::string& path, std::vector<std::uint8_t> room, std::function<void(const FileBytes&)> onRead);
    bool begun() const
    {
        return m_loader.joinable();
    }
    /**
     * Waits for the load, running `idle` every few milliseconds meanwhile (none: just waits); `onStop` is called
     * once when `stopRequested` turns true. Then the image loaded replaces `animation`'s, which is a valid empty one
     * meanwhile. Rethrows what the load threw.
     */
    Status finish(CurrentAnimation& animation, const std::function<void()>& idle,
                  const std::function<bool()>& stopRequested, const std::function<void()>& onStop);

private:
    std::thread m_loader;
    CurrentAnimation m_loading;
    Status m_status = Status::Ok;
    std::exception_ptr m_failure;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_abandoned{false};
};

/** One file's split as the encoders see it. Lives on the splitting thread's stack; the pool is done with it before
 *  it goes (inFlight reaches 0 and nothing of it is queued). */
struct SplitEngine::Run
{
    virtual ~Run() = default;
    /** On an encoder or the composer: the frame's PNG (ok) or why it has none. May throw std::bad_alloc. */
    virtual void deliver(std::uint32_t index, bool ok, std::vector<std::uint8_t>& png, const Failure& error) = 0;
    /** On any thread: encodes one of its frames (`writable`: the frame's private copy, or null). May throw. */
    virtual bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, Failure& error,
                        std::uint8_t* writable) const = 0;
    /** Wakes whoever waits on this run. */
    virtual void wake()
    { }
    /** True where encode() takes a frame whose ids and their colours stand for its RGBA (FrameView::colours). */
    virtual bool takesIdsAlone() const
    {
        return false;
    }

    /** Ends the split; keeps the first reason. Allocates nothing. */
    void abort(Status kind, const char* detail = "") noexcept
    {
        bool expected = false;
        if (aborted.compare_exchange_strong(expected, true))
            reason.keep(kind, detail);
        wake();
    }
    void abortFor(const std::exception& error) noexcept
    {
        bool expected = false;
        if (aborted.compare_exchange_strong(expected, true))
            reason.keep(error);
        wake();
    }

    /** Its queued jobs are dropped and no more frames are encoded for it. */
    bool dropping() const
    {
        return aborted || discarding;
    }

    std::atomic<bool> aborted{false};
    std::atomic<bool> discarding{false};
    HeldFailure reason; ///< set once, by whoever aborts first
    std::uint32_t inFlight = 0; ///< queued or being encoded; under the pool's mutex
    std::uint32_t done = 0; ///< frames delivered; under the pool's mutex
};

/** A split's run: its frames encoded as its plan says. */
struct PlannedRun : SplitEngine::Run
{
    explicit PlannedRun(const SplitPlan& plan)
        : plan(plan)
    { }

    bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, Failure& error,
                std::uint8_t* writable) const override
    {
        return encodeFrame(frame, out, error, plan, writable);
    }
    bool takesIdsAlone() const override
    {
        return true;
    }

    const SplitPlan& plan;
};

class SplitEngine::Pool
{
public:
    explicit Pool(unsigned threads)
    {
        // A worker that cannot be started (thread limit, memory) is done without; the composing thread remains.
        for (unsigned i = 1; i < threads; ++i) {
            try {
                m_workers.emplace_back([this] { work(); });
            } catch (const std::exception& error) {
                try {
                    m_note = "only " + std::to_string(i) + " of " + std::to_string(threads) + " threads started: "
                        + (dynamic_cast<const std::system_error*>(&error) ? error.what()
                                                                          : statusText(Status::OutOfMemory));
                } catch (...) { }
                break;
            }
        }
        // Two frames ready per encoder: one that finishes a frame finds the next waiting.
        m_capacity = 2 * m_workers.size();
        m_spareLimit = m_capacity + m_workers.size();
    }

    ~Pool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_workCv.notify_all();
        for (auto& worker : m_workers)
            worker.join();
    }

    unsigned threads() const
    {
        return static_cast<unsigned>(m_workers.size()) + 1;
    }
    const std::string& note() const
    {
        return m_note;
    }

    /**
     * Hands frame `index` to the encoders, or encodes it here when none can take it (no workers, a full queue, a
     * frame too large to copy). May throw std::bad_alloc (the copy); nothing of the frame is queued then.
     *
     * The queue holds two frames per worker, or with `ahead` about that many bytes of frames per worker (2 to 64
     * frames each): small frames encode in less time than a sleeping worker takes to wake, so a deeper queue keeps
     * it from sleeping at all.
     */
    void submit(Run& run, std::uint32_t index, const FrameView& frame, std::vector<std::uint8_t>& png,
                std::size_t ahead = 0)
    {
        const std::size_t pixels = std::size_t(frame.width) * frame.height;
        // Colour ids go with the copy: numbering the palette by them is cheaper than the copy. With their colours
        // they stand for the RGBA too, in a third of the bytes (while the colours are fewer than the pixels), and
        // for a frame drawn as ids alone, which has no RGBA.
        const bool idsAlone = frame.ids && frame.colours && frame.colourCount > 0
            && (frame.colourCount < pixels || !frame.rgba) && run.takesIdsAlone();
        const std::size_t bytes
            = idsAlone ? pixels * 2 + std::size_t(frame.colourCount) * 4 : pixels * (frame.ids ? 6 : 4);
        if (m_capacity == 0 || bytes > kQueuedBytes / m_capacity || (!frame.rgba && !idsAlone)) {
            encodeHere(run, index, frame, png);
            return;
        }
        const std::size_t limit = ahead == 0
            ? m_capacity
            : m_workers.size() * std::clamp<std::size_t>(ahead / std::max<std::size_t>(bytes, 1), 2, 64);
        std::unique_lock lock(m_mutex);
        m_spareLimit = limit + m_workers.size();
        if (run.dropping())
            return;
        // A full queue: this frame is encoded here, and what is queued stays for the encoders. (Taking a queued
        // frame instead left an encoder finding the queue empty while this thread encoded.)
        if (m_queue.size() >= limit) {
            lock.unlock();
            encodeHere(run, index, frame, png);
            return;
        }
        Copy copy;
        if (!m_spare.empty()) {
            copy = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        if (idsAlone) {
            // A spare that held pixels gives them back: what is queued is what the bytes above count.
            std::vector<std::uint8_t>().swap(copy.rgba);
            copy.colours.assign(frame.colours, frame.colours + frame.colourCount);
        } else {
            copy.rgba.resize(pixels * 4);
            std::memcpy(copy.rgba.data(), frame.rgba, pixels * 4);
            copy.colours.clear();
        }
        copy.ids.resize(frame.ids ? pixels : 0);
        if (frame.ids)
            std::memcpy(copy.ids.data(), frame.ids, pixels * 2);
        lock.lock();
        m_queue.push_back(Job{&run, index, frame.width, frame.height, std::move(copy)});
        ++run.inFlight;
        lock.unlock();
        m_workCv.notify_one();
    }

    /** A frame of `run` that needs no encoding counts as delivered. */
    void skip(Run& run)
    {
        std::lock_guard lock(m_mutex);
        ++run.done;
    }

    /** Frames of `run` delivered so far. */
    std::uint32_t done(const Run& run)
    {
        std::lock_guard lock(m_mutex);
        return run.done;
    }

    /**
     * Until nothing of `run` is queued or being encoded: helps with its queued jobs, calls `progress` when the
     * count of delivered frames moves. After an abort its queued jobs are dropped instead. Never throws when
     * `progress` is empty; that form is what a failing split unwinds with.
     */
    void drain(Run& run, const std::function<void(std::uint32_t)>& progress, std::vector<std::uint8_t>& png)
    {
        std::unique_lock lock(m_mutex);
        std::uint32_t reported = run.done;
        while (run.inFlight > 0) {
            if (run.dropping())
                dropQueued(run);
            auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const Job& job) { return job.run == &run; });
            if (queued != m_queue.end()) {
                Job job = std::move(*queued);
                m_queue.erase(queued);
                lock.unlock();
                runJob(job, png);
                lock.lock();
            } else if (run.inFlight > 0) {
                // Workers skip the encoding of a dropping run's jobs, so they come back soon.
                m_doneCv.wait(lock, [&] { return run.done != reported || run.inFlight == 0; });
            }
            if (run.done != reported) {
                reported = run.done;
                if (progress) {
                    lock.unlock();
                    progress(reported);
                    lock.lock();
                }
            }
        }
        // The spare copies were for this file's frame size; the next file may differ.
        m_spare.clear();
    }

    /** Encodes one queued frame of `run` here; false when none is queued. Never throws. */
    bool helpWith(Run& run, std::vector<std::uint8_t>& png)
    {
        std::unique_lock lock(m_mutex);
        auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const Job& job) { return job.run == &run; });
        if (queued == m_queue.end())
            return false;
        Job job = std::move(*queued);
        m_queue.erase(queued);
        lock.unlock();
        runJob(job, png);
        return true;
    }

    /** Wakes drain() after an abort or a stop. */
    void notify()
    {
        {
            std::lock_guard lock(m_mutex);
        }
        m_doneCv.notify_all();
    }

    /** Nothing of `run` queued or being encoded. */
    bool idle(const Run& run)
    {
        std::lock_guard lock(m_mutex);
        return run.inFlight == 0;
    }

private:
    /** A frame's pixels and its colour ids when it has them (else empty), or its ids and their colours alone. */
    struct Copy
    {
        std::vector<std::uint8_t> rgba;
        std::vector<std::uint16_t> ids;
        std::vector<std::uint32_t> colours; ///< empty: the pixels are in `rgba`
    };
    struct Job
    {
        Run* run = nullptr;
        std::uint32_t index = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Copy pixels;
    };

    void encodeHere(Run& run, std::uint32_t index, const FrameView& frame, std::vector<std::uint8_t>& png)
    {
        Failure error;
        const bool ok = run.encode(frame, png, error, nullptr);
        run.deliver(index, ok, png, error);
        std::lock_guard lock(m_mutex);
        ++run.done;
    }

    /** Never throws: a failure ends the job's run. */
    void runJob(Job& job, std::vector<std::uint8_t>& png) noexcept
    {
        Run& run = *job.run;
        if (!run.dropping()) {
            try {
                Failure error;
                Copy& copy = job.pixels;
                FrameView frame{job.width, job.height, nullptr, copy.ids.empty() ? nullptr : copy.ids.data()};
                std::uint8_t* writable = nullptr;
                if (copy.colours.empty()) {
                    frame.rgba = writable = copy.rgba.data();
                } else {
                    frame.colours = copy.colours.data();
                    frame.colourCount = static_cast<std::uint32_t>(copy.colours.size());
                }
                const bool ok = run.encode(frame, png, error, writable);
                run.deliver(job.index, ok, png, error);
            } catch (const std::exception& error) {
                run.abortFor(error);
            } catch (...) {
                run.abort(Status::Unexpected);
            }
        }
        // The last touch of the run: once inFlight is down, its owner may let it go.
        run.wake();
        {
            std::lock_guard lock(m_mutex);
            ++run.done;
            --run.inFlight;
            if (m_spare.size() < m_spareLimit) {
                try {
                    m_spare.push_back(std::move(job.pixels));
                } catch (...) { }
            }
        }
        m_doneCv.notify_all();
    }

    /** Under the mutex. */
    void dropQueued(Run& run)
    {
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->run == &run) {
                --run.inFlight;
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }

    void work()
    {
        pthread_setname_np(pthread_self(), "fc-encode");
        std::vector<std::uint8_t> png;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_workCv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            runJob(job, png);
            lock.lock();
        }
    }

    std::vector<std::thread> m_workers;
    std::size_t m_capacity = 0;
    std::size_t m_spareLimit = 0; ///< frame copies kept for reuse: as many as can be queued and in the workers' hands
    std::string m_note;
    std::mutex m_mutex;
    std::condition_variable m_workCv;
    std::condition_variable m_doneCv;
    std::deque<Job> m_queue;
    std::vector<Copy> m_spare;
    bool m_stopping = false;
};

} // namespace fc
