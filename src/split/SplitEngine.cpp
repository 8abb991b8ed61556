// SPDX-License-Identifier: MIT
#include "SplitEngine.h"

#include "fileio/ReadStop.h"
#include "split/EncoderPool.h"

#include <algorithm>
#include <new>
#include <pthread.h>
#include <sched.h>

namespace fc {

bool encodeFrame(const FrameView& frame, std::vector<std::uint8_t>& out, Failure& error, const SplitPlan& plan,
                 std::uint8_t* writable)
{
    // Per thread, for frames that are not a private copy of their RGBA (encoded on the composing thread, or queued
    // as ids alone).
    thread_local std::vector<std::uint8_t> scratch;
    std::string words;
    const bool ok = plan.encode(plan.prepare(frame, writable, scratch), out, words);
    // An encoder does not keep a giant frame's for the small ones that follow.
    if (!frame.rgba && scratch.capacity() > (std::size_t{64} << 20))
        std::vector<std::uint8_t>().swap(scratch);
    if (ok)
        return true;
    error = Failure{Status::WriteFailed, std::move(words)};
    return false;
}

/**
 * Why a file whose load gave no frames cannot be split, for every engine alike: out of memory, the load's own
 * failure, or that it holds no frames. `loadStatus` is the load's verdict, taken before anything else touched the
 * image; `damage` receives the file's damage.
 */
Failure unreadableReason(const TGPImage& image, Status loadStatus, std::string& damage)
{
    damage = image.damage();
    if (loadStatus == Status::OutOfMemory)
        return Failure{Status::OutOfMemory};
    if (loadStatus != Status::Ok)
        return image.failure();
    // A file cut before its first frame is damaged, not merely empty: say what is wrong with it.
    return Failure{Status::UnknownFormat,
                   damage.empty() ? std::string("the file holds no frames") : "the file holds no frames: " + damage};
}

bool planFile(SplitPlan& plan, const std::string& imagePath, const TGPImage& image, SplitResult& result)
{
    const AnimationInfo* info = image.info();
    if (info && plan.prepareFile(imagePath, result.outputFolder, result.frameCount, *info, result.reason))
        return true;
    if (!info)
        result.reason = Failure{Status::Unexpected, "the file's frames could not be indexed"};
    result.outcome = SplitOutcome::Unreadable;
    return false;
}

AsideLoad::~AsideLoad()
{
    if (!m_loader.joinable())
        return;
    m_abandoned = true;
    m_loader.join();
}

bool AsideLoad::begin(const std::string& path, std::vector<std::uint8_t> room,
                      std::function<void(const FileBytes&)> onRead)
{
    try {
        m_loader = std::thread([this, path, room = std::move(room), onRead = std::move(onRead)]() mutable {
            pthread_setname_np(pthread_self(), "fc-load");
            setThreadReadStopFlag(&m_abandoned);
            try {
                m_status = loadAnimation(m_loading, path, std::move(room), onRead);
            } catch (...) {
                m_failure = std::current_exception();
            }
            m_done = true;
            m_done.notify_all();
        });
    } catch (...) {
        return false;
    }
    return true;
}

Status AsideLoad::finish(CurrentAnimation& animation, const std::function<void()>& idle,
                         const std::function<bool()>& stopRequested, const std::function<void()>& onStop)
{
    animation.CurrentImage = std::make_unique<TGPImage>();
    animation.FrameCount = 0;
    bool stopSeen = false;
    const auto readStop = [&] {
        if (!stopSeen && stopRequested && stopRequested()) {
            stopSeen = true;
            if (onStop)
                onStop();
        }
    };
    if (!idle) {
        readStop();
        m_done.wait(false);
    }
    while (!m_done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        if (m_done)
            break;
        idle();
        readStop();
    }
    m_loader.join();
    if (m_failure)
        std::rethrow_exception(m_failure);
    animation.CurrentImage = std::move(m_loading.CurrentImage);
    animation.FrameCount = m_loading.FrameCount;
    return m_status;
}

namespace {

/**
 * Frames encoded for a caller that takes them back in order. The pool knows each frame by its turn (the count of
 * frames handed over before it), and its slot is that turn modulo the frames in flight at most, so nothing is
 * allocated while frames are handed back.
 */
struct OrderedRun : SplitEngine::Run
{
    struct Slot
    {
        bool done = false;
        std::vector<std::uint8_t> bytes;
        Failure failure;
    };

    OrderedRun(EncodeFunction encoder, std::size_t depth)
        : encoder(encoder)
        , slots(depth)
    { }

    bool encode(const FrameView& frame, std::vector<std::uint8_t>& out, Failure& error,
                std::uint8_t* /*writable*/) const override
    {
        // Any failure fails this frame alone, and the export goes on with the next: an aborted run would be
        // handed no more frames.
        try {
            std::string words;
            if (encoder(frame, out, words))
                return true;
            error = Failure{Status::WriteFailed, std::move(words)};
        } catch (const std::bad_alloc&) {
            error = Failure{Status::OutOfMemory};
        } catch (const std::exception& failure) {
            try {
                error = Failure{Status::Unexpected, failure.what()};
            } catch (...) {
                error = Failure{Status::Unexpected};
            }
        } catch (...) {
            error = Failure{Status::Unexpected};
        }
        return false;
    }

    void deliver(std::uint32_t turn, bool ok, std::vector<std::uint8_t>& bytes, const Failure& error) override
    {
        {
            const std::lock_guard lock(mutex);
            Slot& slot = slots[turn % slots.size()];
            slot.done = true;
            slot.bytes.clear();
            if (ok)
                slot.bytes.swap(bytes);
            try {
                slot.failure = ok ? Failure() : error;
            } catch (const std::bad_alloc&) {
                slot.failure.status = Status::OutOfMemory;
                slot.failure.detail.clear();
            }
        }
        cv.notify_all();
    }

    /** Until the frame of `turn` is encoded, helping with queued frames meanwhile; then frame `index` is taken. */
    void takeNext(SplitEngine::Pool& pool, std::uint32_t turn, std::uint32_t index, std::vector<std::uint8_t>& png,
                  const SplitEngine::TakeStep& take)
    {
        Slot& slot = slots[turn % slots.size()];
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (slot.done)
                    break;
            }
            if (pool.helpWith(*this, png))
                continue;
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return slot.done; });
        }
        std::vector<std::uint8_t> bytes;
        Failure failure;
        {
            const std::lock_guard lock(mutex);
            bytes.swap(slot.bytes);
            std::swap(failure, slot.failure);
            slot.done = false;
        }
        take(index, bytes, failure);
    }

    const EncodeFunction encoder;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Slot> slots;
};

} // namespace

bool SplitEngine::encodeInOrder(std::uint32_t frameCount, EncodeFunction encode, const ComposeStep& compose,
                                const TakeStep& take)
{
    // Enough to keep every encoder busy, few enough to bound memory.
    const std::size_t depth = std::max<std::size_t>(2 * (threads() - 1), 1);
    std::unique_ptr<OrderedRun> run;
    // The frames in flight by turn, in a ring: turn `first` is the oldest, `turn` the next.
    std::vector<std::uint32_t> frameOfTurn;
    try {
        run = std::make_unique<OrderedRun>(encode, depth);
        frameOfTurn.resize(depth);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::uint32_t first = 0;
    std::uint32_t turn = 0;
    std::vector<std::uint8_t> png;
    const auto takeOldest = [&] {
        const std::uint32_t oldest = first++;
        run->takeNext(*m_pool, oldest, frameOfTurn[oldest % depth], png, take);
    };
    try {
        for (std::uint32_t index = 0; index < frameCount; ++index) {
            FrameView frame;
            if (!compose(index, frame))
                continue;
            while (turn - first >= depth)
                takeOldest();
            try {
                m_pool->submit(*run, turn, frame, png);
            } catch (const std::bad_alloc&) {
                std::vector<std::uint8_t> none;
                take(index, none, Failure{Status::OutOfMemory});
                continue;
            }
            frameOfTurn[turn % depth] = index;
            ++turn;
        }
        while (first != turn)
            takeOldest();
    } catch (...) {
        // No encoder may still hold the run when it goes.
        m_pool->drain(*run, {}, png);
        throw;
    }
    m_pool->drain(*run, {}, png);
    return true;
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

} // namespace fc
