// SPDX-License-Identifier: MIT
#include "SplitEngine.h"

#include "ForwardSplit.h"
#include "imaging/AtomicFile.h"
#include "imaging/PngEncoder.h"
#include "imaging/ReadStop.h"
#include "imaging/TGPImage.h"
#include "split/FolderClaim.h"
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

namespace {

constexpr std::size_t kQueuedBytes = std::size_t{256} << 20;
constexpr std::size_t kHeldBytes = std::size_t{128} << 20;
constexpr const char* kOutOfMemory = "out of memory";

/** A reason kept without allocating, cut to the buffer. */
template <std::size_t N> void keepReason(char (&buffer)[N], const char* text) noexcept
{
    const std::size_t length = std::min(std::strlen(text), N - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

/**
 * Encodes one frame, through `plan` when there is one (`writable`: the frame's private copy, which its background
 * may be composited into, or null). A failed allocation is thrown so that the whole file's split ends, not just
 * this frame.
 */
bool encodeFrame(const FrameView& frame, std::vector<std::uint8_t>& out, std::string& error,
                 const SplitPlan* plan = nullptr, std::uint8_t* writable = nullptr)
{
    bool ok;
    if (!plan) {
        ok = encodePng(frame, out, error);
    } else {
        // Per thread, for frames that are not a private copy (encoded on the composing thread).
        thread_local std::vector<std::uint8_t> scratch;
        ok = plan->encode(plan->prepare(frame, writable, scratch), out, error);
    }
    if (ok)
        return true;
    if (error == kOutOfMemory)
        throw std::bad_alloc();
    return false;
}

} // namespace

/** One file's split as the encoders see it. Lives on the splitting thread's stack; the pool is done with it before
 *  it goes (inFlight reaches 0 and nothing of it is queued). */
struct SplitEngine::Run
{
    virtual ~Run() = default;
    /** On an encoder or the composer: the frame's PNG (ok) or why it has none. May throw std::bad_alloc. */
    virtual void deliver(std::uint32_t index, bool ok, std::vector<std::uint8_t>& png, const std::string& error) = 0;
    /** Wakes whoever waits on this run. */
    virtual void wake()
    { }

    /** Ends the split; keeps the first reason. Allocates nothing. */
    void abort(const char* why) noexcept
    {
        if (why == nullptr)
            why = "unexpected failure";
        bool expected = false;
        if (aborted.compare_exchange_strong(expected, true)) {
            keepReason(reason, why);
        }
        wake();
    }
    void abortFor(const std::exception& error) noexcept
    {
        abort(dynamic_cast<const std::bad_alloc*>(&error) ? kOutOfMemory : error.what());
    }

    /** Its queued jobs are dropped and no more frames are encoded for it. */
    bool dropping() const
    {
        return aborted || discarding;
    }

    const SplitPlan* plan = nullptr; ///< null: every frame as <index>.png
    std::atomic<bool> aborted{false};
    std::atomic<bool> discarding{false};
    char reason[160] = {};
    std::uint32_t inFlight = 0; ///< queued or being encoded; under the pool's mutex
    std::uint32_t done = 0; ///< frames delivered; under the pool's mutex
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
                        + (dynamic_cast<const std::system_error*>(&error) ? error.what() : kOutOfMemory);
                } catch (...) { }
                break;
            }
        }
        m_capacity = m_workers.size();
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
     */
    void submit(Run& run, std::uint32_t index, const FrameView& frame, std::vector<std::uint8_t>& png)
    {
        const std::size_t bytes = std::size_t(frame.width) * frame.height * 4;
        if (m_capacity == 0 || bytes > kQueuedBytes / m_capacity) {
            encodeHere(run, index, frame, png);
            return;
        }
        std::unique_lock lock(m_mutex);
        while (m_queue.size() >= m_capacity && !run.dropping()) {
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            runJob(job, png);
            lock.lock();
        }
        if (run.dropping())
            return;
        std::vector<std::uint8_t> pixels;
        if (!m_spare.empty()) {
            pixels = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        pixels.resize(bytes);
        std::memcpy(pixels.data(), frame.rgba, bytes);
        lock.lock();
        m_queue.push_back(Job{&run, index, frame.width, frame.height, std::move(pixels)});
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
    struct Job
    {
        Run* run = nullptr;
        std::uint32_t index = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> pixels;
    };

    void encodeHere(Run& run, std::uint32_t index, const FrameView& frame, std::vector<std::uint8_t>& png)
    {
        std::string error;
        const bool ok = encodeFrame(frame, png, error, run.plan);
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
                std::string error;
                const bool ok = encodeFrame(FrameView{job.width, job.height, job.pixels.data()}, png, error, run.plan,
                                            job.pixels.data());
                run.deliver(job.index, ok, png, error);
            } catch (const std::exception& error) {
                run.abortFor(error);
            } catch (...) {
                run.abort("unexpected failure");
            }
        }
        // The last touch of the run: once inFlight is down, its owner may let it go.
        run.wake();
        {
            std::lock_guard lock(m_mutex);
            ++run.done;
            --run.inFlight;
            if (m_spare.size() < m_capacity + m_workers.size()) {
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
    std::string m_note;
    std::mutex m_mutex;
    std::condition_variable m_workCv;
    std::condition_variable m_doneCv;
    std::deque<Job> m_queue;
    std::vector<std::vector<std::uint8_t>> m_spare;
    bool m_stopping = false;
};

namespace {

/**
 * Why a file whose load gave no frames cannot be split, for every engine alike: "out of memory", the load's own
 * error, or that it holds no frames. `loadStatus` is the load's verdict, taken before anything else touched the
 * image; `damage` receives the file's damage.
 */
std::string unreadableReason(const TGPImage& image, Status loadStatus, std::string& damage)
{
    damage = image.damage();
    if (loadStatus == Status::OutOfMemory)
        return kOutOfMemory;
    // A file cut before its first frame is damaged, not merely empty: say what is wrong with it.
    return loadStatus != Status::Ok ? image.errorText()
        : damage.empty()            ? std::string("the file holds no frames")
                                    : "the file holds no frames: " + damage;
}

/** Forward: the encoders write each frame as soon as it is encoded. */
struct ForwardRun : SplitEngine::Run
{
    std::string folder;
    std::mutex mutex;
    std::vector<SplitFrameFailure> failures;
    std::atomic<std::uint32_t> written{0};
    std::vector<std::uint8_t> handled; ///< per frame: written or failed (each byte touched by one thread)

    void fail(std::uint32_t index, const std::string& reason)
    {
        std::lock_guard lock(mutex);
        failures.push_back({index, reason});
        handled[index] = 1;
    }

    /** A frame the plan left out as a repeat: done, with nothing to write. */
    void skipped(std::uint32_t index)
    {
        handled[index] = 1;
    }

    /** The result once every thread is done with the run. */
    SplitResult& finish(SplitResult& result) noexcept
    {
        result.framesWritten = written;
        result.failedFrames = std::move(failures);
        if (!aborted) {
            if (result.outcome != SplitOutcome::Cancelled && !result.failedFrames.empty())
                result.outcome = SplitOutcome::WriteErrors;
            return result;
        }
        try {
            if (result.frameCount == 0 || handled.empty()) {
                result.outcome = SplitOutcome::Unreadable;
                result.reason = reason;
                return result;
            }
            result.outcome = SplitOutcome::WriteErrors;
            result.reason = std::string("the split stopped: ") + reason;
            const auto listUnhandled = [&](std::uint32_t index) {
                if (!handled[index])
                    result.failedFrames.push_back({index, reason});
            };
            if (plan) {
                for (const std::uint32_t index : plan->frames())
                    listUnhandled(index);
            } else {
                for (std::uint32_t index = 0; index < result.frameCount; ++index)
                    listUnhandled(index);
            }
        } catch (...) {
            // Too little memory even to list them: the reason alone says it.
        }
        return result;
    }

    void deliver(std::uint32_t index, bool ok, std::vector<std::uint8_t>& png, const std::string& error) override
    {
        if (!ok) {
            fail(index, error);
            return;
        }
        std::string writeError;
        // With --fps a held frame goes to the file of each tick it is on show.
        const std::vector<std::string> targets
            = plan ? plan->paths(index) : std::vector<std::string>{splitFramePath(folder, index)};
        for (const std::string& target : targets) {
            if (!writeFileAtomically(target, png.data(), png.size(), writeError)) {
                fail(index, writeError);
                return;
            }
            ++written;
        }
        handled[index] = 1;
    }
};

/**
 * Backward: a composer thread walks the file once forward to its last frame (the compositor leaves its checkpoints
 * on the way) and hands that frame to the encoders alone; once the splitting thread has taken it, the composer
 * goes down in stretches that each start at a checkpoint and run forward to the stretch above, so the encoders work
 * ahead on the frames the splitting thread takes next. Every composing step is one frame, and the stop is read
 * between steps. The PNG bytes held stay within the budget: before a stretch the composer waits while the frames
 * above it hold more.
 */
struct BackwardRun : SplitEngine::Run
{
    struct Encoded
    {
        bool ok = false;
        std::vector<std::uint8_t> png;
        std::string error;
    };

    enum class Taken { Frame, Stopped, Ended };

    BackwardRun(SplitEngine::Pool& pool, std::string path, std::size_t budget, SplitEngine::WorkCounts& counts)
        : pool(pool)
        , path(std::move(path))
        , budget(budget)
        , counts(counts)
    { }

    ~BackwardRun() override
    {
        stop();
    }

    /** Starts the composer thread; false when it cannot be started (the frames are then composed on demand). */
    bool start() noexcept
    {
        try {
            composer = std::thread([this] { compose(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    /** Asks the composer to stop at its next step, without waiting for it. */
    void halt() noexcept
    {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                counts.composedAtStop = counts.composed.load();
                counts.encodedAtStop = counts.encoded.load();
            }
            stopping = true;
        }
        cv.notify_all();
    }

    /** Ends the composer and every encoder's work on this run; what was encoded ahead is dropped. Never throws. */
    void stop() noexcept
    {
        halt();
        if (composer.joinable())
            composer.join();
        // Queued jobs are dropped; jobs being encoded finish, and deliver() throws their bytes away.
        discarding = true;
        pool.notify();
        std::vector<std::uint8_t> scratch;
        pool.drain(*this, {}, scratch);
    }

    void wake() override
    {
        {
            std::lock_guard lock(mutex);
        }
        cv.notify_all();
    }

    void deliver(std::uint32_t index, bool ok, std::vector<std::uint8_t>& png, const std::string& error) override
    {
        ++counts.encoded;
        std::lock_guard lock(mutex);
        if (stopping || ready.count(index) != 0)
            return;
        Encoded& entry = ready[index];
        entry.ok = ok;
        if (ok) {
            entry.png.swap(png);
            held += entry.png.size();
        } else {
            entry.error = error;
        }
        cv.notify_all();
    }

    /**
     * Frame `index`'s PNG. While it is awaited, `idle` runs every few milliseconds and the stop request is read
     * after each: Stopped then, and the frame is not taken. Ended when the run ended (aborted) without it, also when
     * the composer found another frame count than `frameCount` (the file changed).
     */
    Taken take(std::uint32_t index, std::uint32_t frameCount, const std::function<void()>& idle,
               const std::function<bool()>& stopRequested, Encoded& out)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            auto found = ready.find(index);
            if (found != ready.end()) {
                out = std::move(found->second);
                ready.erase(found);
                held -= out.png.size();
                if (!topTaken) {
                    topTaken = true;
                    counts.encodedAtFirstFrame = counts.encoded.load();
                }
                lock.unlock();
                cv.notify_all();
                return Taken::Frame;
            }
            if (aborted)
                return Taken::Ended;
            if (composerFrames >= 0 && std::uint32_t(composerFrames) != frameCount) {
                lock.unlock();
                abort("the file changed while it was split");
                return Taken::Ended;
            }
            if (aborted || (composerEnded && pool.idle(*this)))
                return Taken::Ended;
            cv.wait_for(lock, std::chrono::milliseconds(4));
            if (ready.count(index) != 0 || aborted)
                continue;
            lock.unlock();
            if (idle)
                idle();
            const bool stop = stopRequested();
            lock.lock();
            if (stop)
                return Taken::Stopped;
        }
    }

    /** True when no frame of the file decoded any of its data; known once the last frame was taken. */
    bool noFrameDecoded()
    {
        std::lock_guard lock(mutex);
        return nothingDecoded;
    }

    /** The damage the composer has seen so far. */
    std::string damageSeen()
    {
        std::lock_guard lock(mutex);
        return damage;
    }

    /** On the composer thread. */
    void compose() noexcept
    {
        pthread_setname_np(pthread_self(), "fc-compose");
        std::vector<std::uint8_t> png;
        try {
            // Loaded here, beside the splitting thread's own load, so the first pass starts at once.
            walked = std::make_unique<TGPImage>(path);
            TGPImage& image = *walked;
            const bool loaded = image.GetLastStatus() == Status::Ok;
            // The reason first: the splitting thread takes a count unlike its own for a changed file.
            if (!loaded && image.errorText() != readStoppedText) {
                abort(image.GetLastStatus() == Status::OutOfMemory ? kOutOfMemory
                                                                   : "the file changed while it was split");
            }
            {
                std::lock_guard lock(mutex);
                composerFrames = loaded ? std::int64_t(image.GetFrameCount(FrameDimensionTime)) : 0;
            }
            cv.notify_all();
            // A load that a stop ended composes nothing; the splitting thread reads the same request.
            if (composerFrames > 0)
                walk(image, static_cast<std::uint32_t>(composerFrames), png);
        } catch (const std::exception& error) {
            abortFor(error);
        } catch (...) {
            abort("unexpected failure");
        }
        {
            std::lock_guard lock(mutex);
            composerEnded = true;
        }
        cv.notify_all();
    }

    bool halted()
    {
        std::lock_guard lock(mutex);
        return stopping || aborted;
    }

    /** Makes frame `index` active: one composing step on a forward walk or from a checkpoint. */
    bool select(TGPImage& image, std::uint32_t index)
    {
        ++counts.composed;
        const bool ok = image.SelectActiveFrame(FrameDimensionTime, index) == Status::Ok;
        if (!ok && image.GetLastStatus() == Status::OutOfMemory)
            throw std::bad_alloc();
        if (std::string seen = image.damage(); !seen.empty()) {
            std::lock_guard lock(mutex);
            damage = std::move(seen);
        }
        return ok;
    }

    void submit(TGPImage& image, std::uint32_t index, bool selected, std::vector<std::uint8_t>& png)
    {
        if (selected) {
            pool.submit(*this, index, image.activeFrame(), png);
            return;
        }
        std::lock_guard lock(mutex);
        if (!stopping && ready.count(index) == 0) {
            Encoded& entry = ready[index];
            entry.error = image.errorText();
            cv.notify_all();
        }
    }

    void walk(TGPImage& image, std::uint32_t frameCount, std::vector<std::uint8_t>& png)
    {
        // The first pass, to the last frame. The load composed frame 0. (Keeping copies of the frames below the
        // top to skip composing them again was measured: fresh memory for them cost more than composing.)
        const std::uint32_t top = frameCount - 1;
        bool selected = true;
        // The encoders wait for the top frame meanwhile: a core of theirs decodes the frames ahead.
        image.decodeAhead(pool.threads() > 1);
        for (std::uint32_t index = 1; index <= top; ++index) {
            if (halted())
                break;
            selected = select(image, index);
        }
        image.decodeAhead(false);
        if (halted())
            return;
        {
            // Known before the top frame can be taken: whether any frame, all composed now, decoded.
            std::lock_guard lock(mutex);
            nothingDecoded = !image.anyFrameDecoded();
        }
        submit(image, top, selected, png);
        {
            // The top frame alone: the other encoders would only slow it down, and hold bytes meanwhile.
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return stopping || aborted || topTaken; });
            if (stopping || aborted)
                return;
        }
        std::uint32_t end = top;
        const std::uint32_t spacing = image.checkpointSpacing();
        while (end > 0) {
            const std::uint32_t begin = (end - 1) / spacing * spacing;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return stopping || aborted || held <= budget; });
                if (stopping || aborted)
                    return;
            }
            for (std::uint32_t index = begin; index < end; ++index) {
                if (halted())
                    return;
                selected = select(image, index);
                submit(image, index, selected, png);
            }
            end = begin;
        }
    }

    /**
     * The composer's image once it has ended (after stop()): walked to the top, with the compositor's checkpoints
     * down the file, where the window's own copy has none. Null where the load failed or gave another frame count.
     */
    std::unique_ptr<TGPImage> takeWalked(std::uint32_t frameCount)
    {
        if (!walked || walked->GetLastStatus() != Status::Ok || composerFrames != std::int64_t(frameCount))
            return nullptr;
        return std::move(walked);
    }

    SplitEngine::Pool& pool;
    const std::string path;
    const std::size_t budget;
    SplitEngine::WorkCounts& counts;
    std::thread composer;
    std::unique_ptr<TGPImage> walked; ///< the composer's own; its thread's alone until it has ended

    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::uint32_t, Encoded> ready;
    std::size_t held = 0; ///< bytes in `ready`
    std::int64_t composerFrames = -1; ///< the composer's own frame count, once it has loaded
    std::string damage;
    bool nothingDecoded = false;
    bool topTaken = false;
    bool stopping = false;
    bool composerEnded = false;
};

/**
 * The loading steps into `animation`, on a thread of their own while `idle` keeps running here (the window stays
 * live through a long load); `onStop` is called once when `stopRequested` turns true meanwhile. The previous image
 * goes first, and the image stays a valid empty one until the new one is in place. Without `idle`, or where no
 * thread can be started, the load runs here.
 */
Status loadAside(CurrentAnimation& animation, const std::string& path, const std::function<void()>& idle,
                 const std::function<bool()>& stopRequested, const std::function<void()>& onStop)
{
    if (!idle)
        return loadAnimation(animation, path);
    animation.CurrentImage = std::make_unique<TGPImage>();
    animation.FrameCount = 0;
    CurrentAnimation loading;
    Status status = Status::Ok;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread loader;
    try {
        loader = std::thread([&] {
            pthread_setname_np(pthread_self(), "fc-load");
            try {
                status = loadAnimation(loading, path);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
    } catch (...) {
        return loadAnimation(animation, path);
    }
    bool stopSeen = false;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        if (done)
            break;
        idle();
        if (!stopSeen && stopRequested()) {
            stopSeen = true;
            onStop();
        }
    }
    loader.join();
    if (failure)
        std::rethrow_exception(failure);
    animation.CurrentImage = std::move(loading.CurrentImage);
    animation.FrameCount = loading.FrameCount;
    return status;
}

} // namespace

std::string noFrameDecodes(const std::string& damage)
{
    return "no frame of the file decodes" + (damage.empty() ? std::string() : ": " + damage);
}

SplitEngine::SplitEngine(unsigned threads)
    : m_pool(std::make_unique<Pool>(threads == 0 ? availableCores() : threads))
    , m_heldBudget(kHeldBytes)
{ }

SplitEngine::~SplitEngine() = default;

unsigned SplitEngine::threads() const
{
    return m_pool->threads();
}

const std::string& SplitEngine::threadNote() const
{
    return m_pool->note();
}

void SplitEngine::setHeldBytesBudget(std::size_t bytes)
{
    m_heldBudget = std::max<std::size_t>(bytes, 1);
}

unsigned SplitEngine::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

SplitResult SplitEngine::splitForward(const std::string& gifPath, const std::string& targetDir,
                                      const Progress& progress, const std::function<bool()>& cancelRequested,
                                      const SplitOptions& options)
{
    SplitResult result;
    // Options beyond the defaults go through a plan; without any the frames go as they always did. It outlives
    // the run, which the encoders read it through.
    std::unique_ptr<SplitPlan> plan;
    ForwardRun run;
    std::vector<std::uint8_t> png;
    bool manifestDue = false;
    bool nothingDecoded = false;
    FolderClaim claim;
    try {
        result.outputFolder = splitFolderFor(gifPath, targetDir);
        run.folder = result.outputFolder;
        TGPImage image(gifPath);
        const std::uint32_t frameCount = image.GetFrameCount(FrameDimensionTime);
        result.frameCount = frameCount;
        if (frameCount == 0) {
            result.outcome = SplitOutcome::Unreadable;
            result.reason = unreadableReason(image, image.GetLastStatus(), result.damage);
            return result;
        }
        if (!options.isDefault()) {
            plan = std::make_unique<SplitPlan>();
            const GifInfo* info = image.info();
            if (!info || !plan->prepareFile(options, gifPath, run.folder, frameCount, *info, result.reason)) {
                if (!info)
                    result.reason = "the file's frames could not be indexed";
                result.outcome = SplitOutcome::Unreadable;
                return result;
            }
            run.plan = plan.get();
        }
        const std::uint32_t total = plan ? static_cast<std::uint32_t>(plan->frames().size()) : frameCount;
        run.handled.assign(frameCount, 0);
        if (progress)
            progress(0, total);

        manifestDue = plan && plan->wantsManifest();

        // The folder is claimed (made, locked, rid of an earlier manifest) just before the first frame goes to it.
        std::string folderReason;
        const auto handle = [&](std::uint32_t index) {
            if (!claim.claim(run.folder, gifPath, options.keep, folderReason))
                return false;
            if (plan && !plan->admit(index, image.activeFrame())) {
                // A repeat of the frame before it: done, with nothing to encode.
                run.skipped(index);
                m_pool->skip(run);
            } else {
                m_pool->submit(run, index, image.activeFrame(), png);
            }
            return true;
        };
        const auto select = [&](std::uint32_t index) {
            if (image.SelectActiveFrame(FrameDimensionTime, index) == Status::Ok)
                return true;
            if (image.GetLastStatus() == Status::OutOfMemory)
                throw std::bad_alloc();
            run.fail(index, image.errorText());
            return false;
        };
        // Frames composed while no frame has decoded any of its data show nothing of the file: they wait, and
        // are written once a later frame decodes. If none does, the file fails with nothing written.
        std::vector<std::uint32_t> held;
        bool folderFailed = false;
        for (std::uint32_t n = 0; n < total && !run.aborted && !folderFailed; ++n) {
            if (cancelRequested && cancelRequested()) {
                result.outcome = SplitOutcome::Cancelled;
                break;
            }
            const std::uint32_t index = plan ? plan->frames()[n] : n;
            if (!select(index))
                continue;
            if (!image.anyFrameDecoded()) {
                held.push_back(index);
                continue;
            }
            if (!held.empty()) {
                // The first claim comes first of all: a refused one has handed nothing to the encoders.
                for (std::size_t k = 0; k < held.size() && !folderFailed; ++k)
                    folderFailed = select(held[k]) && !handle(held[k]);
                held.clear();
                if (folderFailed || !select(index))
                    continue;
            }
            if (!handle(index))
                folderFailed = true;
            if (progress)
                progress(m_pool->done(run), total);
        }
        if (folderFailed) {
            // Nothing was handed to the encoders: every frame fails for the folder's reason.
            result.outcome = SplitOutcome::WriteErrors;
            result.failedFrames.clear();
            for (std::uint32_t n = 0; n < total; ++n)
                result.failedFrames.push_back({plan ? plan->frames()[n] : n, folderReason});
            return result;
        }
        nothingDecoded = !held.empty() && result.outcome != SplitOutcome::Cancelled;
        m_pool->drain(
            run,
            [&](std::uint32_t done) {
                if (progress)
                    progress(done, total);
            },
            png);
        result.damage = image.damage();
    } catch (const std::exception& error) {
        run.abortFor(error);
    } catch (...) {
        run.abort("unexpected failure");
    }
    // Whatever happened above, no encoder may still hold this run when it goes.
    m_pool->drain(run, {}, png);
    run.finish(result);
    if (nothingDecoded && !run.aborted) {
        result.outcome = SplitOutcome::Unreadable;
        result.reason = noFrameDecodes(result.damage);
        result.failedFrames.clear();
        return result;
    }
    // After the frames, also after a stop: it lists those written. Never into a folder this run did not claim.
    if (manifestDue && claim.claimed()) {
        bool written = false;
        try {
            written = plan->writeManifest(result.failedFrames, result.damage, result.manifestError);
        } catch (const std::bad_alloc&) {
            result.manifestError = kOutOfMemory;
        } catch (const std::exception& error) {
            result.manifestError = error.what();
        }
        if (!written && result.manifestError.empty())
            result.manifestError = "unexpected failure";
        if (!written && result.outcome != SplitOutcome::Cancelled)
            result.outcome = SplitOutcome::WriteErrors;
    }
    return result;
}

SplitResult SplitEngine::splitBackward(CurrentAnimation& animation, const std::string& gifPath,
                                       const std::string& targetDir, const SplitHooks& hooks)
{
    SplitResult result;
    const auto progress = [&](const std::string& text) {
        if (hooks.frameProgress)
            hooks.frameProgress(text);
    };
    const auto stopRequested = [&] { return hooks.cancelRequested && hooks.cancelRequested(); };

    std::int64_t index = -1;
    std::int64_t lastHandled = -1;
    std::unique_ptr<BackwardRun> run;
    std::unique_ptr<TGPImage> own; // where no composer thread could be started
    char failure[160] = {};
    FolderClaim claim;
    std::string claimFailure;
    bool nothingDecoded = false;
    m_counts.composed = 0;
    m_counts.encoded = 0;
    m_counts.encodedAtFirstFrame = 0;
    m_counts.composedAtStop = 0;
    m_counts.encodedAtStop = 0;
    try {
        result.outputFolder = splitFolderFor(gifPath, targetDir);
        // The composer loads the file for itself and walks to the last frame while the window's image loads. A
        // stop already requested lets the file load and show, and composes nothing.
        bool composerRuns = false;
        if (!stopRequested()) {
            run = std::make_unique<BackwardRun>(*m_pool, gifPath, m_heldBudget, m_counts);
            composerRuns = run->start();
        }
        const Status loadStatus = loadAside(animation, gifPath, hooks.idle, stopRequested, [&] {
            if (run)
                run->halt();
        });
        result.frameCount = animation.FrameCount;
        if (hooks.loaded)
            hooks.loaded(animation);
        progress(totalFramesText(animation.FrameCount));
        if (result.frameCount == 0) {
            const TGPImage& image = *animation.CurrentImage;
            if (stopRequested() && image.errorText() == readStoppedText) {
                // The stop ended the load itself (the window points the file reads at its stop request).
                result.outcome = SplitOutcome::Cancelled;
                return result;
            }
            result.outcome = SplitOutcome::Unreadable;
            result.reason = unreadableReason(image, loadStatus, result.damage);
            return result;
        }

        // The start is taken once; a load inside the pump does not move it.
        for (index = std::int64_t(result.frameCount) - 1; index >= 0; --index) {
            if (stopRequested()) {
                result.outcome = SplitOutcome::Cancelled;
                break;
            }
            const auto frame = static_cast<std::uint32_t>(index);
            BackwardRun::Encoded encoded;
            if (composerRuns) {
                const BackwardRun::Taken taken
                    = run->take(frame, result.frameCount, hooks.idle, stopRequested, encoded);
                if (taken == BackwardRun::Taken::Stopped) {
                    // Read while the frame was awaited: it is not written, and the composer stops at its next step.
                    run->halt();
                    result.outcome = SplitOutcome::Cancelled;
                    break;
                }
                if (taken == BackwardRun::Taken::Ended) {
                    // Not a silent short split: the run ended without this frame, and says why.
                    run->abort("the frame was never composed");
                    break;
                }
            } else {
                if (!own) {
                    own = std::make_unique<TGPImage>(gifPath);
                    if (own->GetLastStatus() == Status::OutOfMemory)
                        throw std::bad_alloc();
                }
                if (own->SelectActiveFrame(FrameDimensionTime, frame) != Status::Ok) {
                    if (own->GetLastStatus() == Status::OutOfMemory)
                        throw std::bad_alloc();
                    encoded.error = own->errorText();
                } else if (frame + 1 == result.frameCount && !own->anyFrameDecoded()) {
                    nothingDecoded = true;
                } else {
                    encoded.ok = encodeFrame(own->activeFrame(), encoded.png, encoded.error);
                }
            }
            // The last frame comes first: when not one frame decoded, nothing of the file is written.
            if (nothingDecoded || (frame + 1 == result.frameCount && composerRuns && run->noFrameDecoded())) {
                result.outcome = SplitOutcome::Unreadable;
                result.reason = noFrameDecodes(own ? own->damage() : run->damageSeen());
                result.damage = own ? own->damage() : run->damageSeen();
                break;
            }
            std::string reason;
            if (!encoded.ok) {
                result.failedFrames.push_back({frame, encoded.error});
            } else if (!claimFailure.empty()) {
                result.failedFrames.push_back({frame, claimFailure});
            } else if (!claim.claim(result.outputFolder, gifPath, {}, reason)) {
                // Refused once, refused for the run: a later frame must not slip in beside another run's.
                claimFailure = reason;
                result.failedFrames.push_back({frame, reason});
            } else if (!ensureSplitFolder(result.outputFolder, reason)) {
                result.failedFrames.push_back({frame, reason});
            } else if (!writeFileAtomically(splitFramePath(result.outputFolder, frame), encoded.png.data(),
                                            encoded.png.size(), reason)) {
                result.failedFrames.push_back({frame, reason});
            } else {
                ++result.framesWritten;
            }
            lastHandled = index;
            encoded = {};
            if (hooks.pump)
                hooks.pump();
            const std::int64_t total = animation.FrameCount;
            progress(frameProgressText(total - index, total));
        }
    } catch (const std::bad_alloc&) {
        keepReason(failure, kOutOfMemory);
    } catch (const std::exception& error) {
        keepReason(failure, error.what());
    } catch (...) {
        keepReason(failure, "unexpected failure");
    }
    // Every thread is done with this file before anything of it goes.
    if (run) {
        run->stop();
        if (failure[0] == '\0' && run->aborted && result.outcome != SplitOutcome::Cancelled)
            keepReason(failure, run->reason);
    }

    // The active frame is the last one handled, as if each had been selected in turn. The window's copy would
    // compose every frame up to it here after a stop part-way, and on every later jump down the file, so the copy
    // that walked the file, with its checkpoints, takes its place.
    if (lastHandled >= 0 && animation.CurrentImage) {
        std::unique_ptr<TGPImage> walked = own ? std::move(own) : run ? run->takeWalked(result.frameCount) : nullptr;
        if (walked && walked->GetFrameCount(FrameDimensionTime) == animation.FrameCount)
            animation.CurrentImage = std::move(walked);
    }
    if (lastHandled >= 0 && animation.CurrentImage
        && std::uint32_t(lastHandled) < animation.CurrentImage->GetFrameCount(FrameDimensionTime))
        animation.CurrentImage->SelectActiveFrame(FrameDimensionTime, static_cast<std::uint32_t>(lastHandled));

    try {
        if (run) {
            result.damage = run->damageSeen();
            if (own && result.damage.empty())
                result.damage = own->damage();
        }
        if (animation.CurrentImage && result.damage.empty())
            result.damage = animation.CurrentImage->damage();
        if (failure[0] != '\0') {
            const std::string what = failure;
            if (index < 0 && result.framesWritten == 0 && result.failedFrames.empty()) {
                result.outcome = SplitOutcome::Unreadable;
                result.reason = what;
                return result;
            }
            result.reason
                = "the split stopped at frame " + std::to_string(std::max<std::int64_t>(index, 0)) + ": " + what;
            for (std::int64_t rest = std::max<std::int64_t>(index, 0); rest >= 0; --rest)
                result.failedFrames.push_back({static_cast<std::uint32_t>(rest), what});
            result.outcome = SplitOutcome::WriteErrors;
            return result;
        }
    } catch (...) {
        result.outcome = SplitOutcome::WriteErrors;
        return result;
    }
    if (result.outcome != SplitOutcome::Cancelled && !result.failedFrames.empty())
        result.outcome = SplitOutcome::WriteErrors;
    return result;
}

// The two front ends' entry points, over the one engine.

SplitResult splitGif(CurrentAnimation& animation, const std::string& gifPath, const std::string& targetDir,
                     const SplitHooks& hooks)
{
    std::unique_ptr<SplitEngine> engine;
    try {
        engine = std::make_unique<SplitEngine>();
    } catch (const std::bad_alloc&) {
        SplitResult result;
        result.outcome = SplitOutcome::Unreadable;
        result.reason = kOutOfMemory;
        return result;
    }
    return engine->splitBackward(animation, gifPath, targetDir, hooks);
}

ForwardSplitter::ForwardSplitter(unsigned threads)
    : m_engine(std::make_unique<SplitEngine>(threads))
{ }

ForwardSplitter::~ForwardSplitter() = default;

unsigned ForwardSplitter::threads() const
{
    return m_engine->threads();
}

const std::string& ForwardSplitter::threadNote() const
{
    return m_engine->threadNote();
}

SplitResult ForwardSplitter::split(const std::string& gifPath, const std::string& targetDir, const Progress& progress,
                                   const std::function<bool()>& cancelRequested, const SplitOptions& options)
{
    return m_engine->splitForward(gifPath, targetDir, progress, cancelRequested, options);
}

unsigned ForwardSplitter::availableCores()
{
    return SplitEngine::availableCores();
}

} // namespace fc
