// SPDX-License-Identifier: MIT
#include "ForwardSplit.h"

#include "imaging/AtomicFile.h"
#include "imaging/PngEncoder.h"
#include "imaging/TGPImage.h"
#include "split/SplitPlan.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <vector>

namespace fc {

namespace {

struct FileState
{
    std::string folder;
    const SplitPlan* plan = nullptr; ///< null: every frame as <index>.png
    std::uint32_t frameCount = 0;
    std::mutex mutex;
    std::vector<SplitFrameFailure> failures;
    std::uint32_t done = 0; ///< frames encoded and written, or failed; under the pool's mutex
    std::atomic<std::uint32_t> written{0};

    void fail(std::uint32_t index, std::string reason)
    {
        std::lock_guard lock(mutex);
        failures.push_back({index, std::move(reason)});
    }
};

struct Job
{
    FileState* file = nullptr;
    std::uint32_t index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

/**
 * Encodes one frame and writes it under its index; failures go to the file's list. `writable`: the frame's own
 * copy of its pixels, which the plan may change in place, or null.
 */
void encodeAndWrite(FileState& file, std::uint32_t index, const FrameView& frame, std::vector<std::uint8_t>& png,
                    std::uint8_t* writable = nullptr)
{
    std::string error;
    try {
        std::vector<std::uint8_t> scratch;
        const bool encoded = file.plan ? file.plan->encode(file.plan->prepare(frame, writable, scratch), png, error)
                                       : encodePng(frame, png, error);
        if (!encoded) {
            file.fail(index, error);
            return;
        }
    } catch (const std::bad_alloc&) {
        file.fail(index, "out of memory");
        return;
    }
    const std::string path = file.plan ? file.plan->path(index) : splitFramePath(file.folder, index);
    if (!writeFileAtomically(path, png.data(), png.size(), error)) {
        file.fail(index, error);
        return;
    }
    ++file.written;
}

} // namespace

class ForwardSplitter::Pool
{
    static constexpr std::size_t kQueuedBytes = std::size_t{256} << 20;

public:
    explicit Pool(unsigned threads)
        : m_threads(threads)
        // Frame copies waiting for an encoder: enough to keep every thread busy, few enough to bound memory.
        , m_capacity(threads > 1 ? threads : 0)
    {
        for (unsigned i = 1; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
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
        return m_threads;
    }

    /** Hands frame `index` of `file` over; the calling thread encodes it itself when nobody else can take it. */
    void submit(FileState& file, std::uint32_t index, const FrameView& frame)
    {
        const std::size_t bytes = std::size_t(frame.width) * frame.height * 4;
        // Queued copies are bounded by bytes too: on huge canvases and many cores they would dwarf the decoder's
        // own bound, so such frames are encoded here, one at a time, without a copy.
        if (m_capacity == 0 || bytes > kQueuedBytes / m_capacity) {
            encodeAndWrite(file, index, frame, m_callerPng);
            finish(file);
            return;
        }
        std::unique_lock lock(m_mutex);
        // The oldest job first: files then appear in forward order.
        while (m_queue.size() >= m_capacity) {
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            run(job, m_callerPng);
            lock.lock();
        }
        std::vector<std::uint8_t> pixels;
        if (!m_spare.empty()) {
            pixels = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        pixels.resize(bytes);
        std::memcpy(pixels.data(), frame.rgba, bytes);
        lock.lock();
        m_queue.push_back(Job{&file, index, frame.width, frame.height, std::move(pixels)});
        lock.unlock();
        m_workCv.notify_one();
    }

    /** Frames of `file` done so far. */
    std::uint32_t done(const FileState& file)
    {
        std::lock_guard lock(m_mutex);
        return file.done;
    }

    /** Marks a frame that never reached an encoder as done. */
    void finish(FileState& file)
    {
        {
            std::lock_guard lock(m_mutex);
            ++file.done;
        }
        m_doneCv.notify_all();
    }

    /** Helps with queued work, then waits, until `file` is complete; `progress` after every frame finished. */
    void drain(FileState& file, const std::function<void(std::uint32_t)>& progress)
    {
        std::unique_lock lock(m_mutex);
        std::uint32_t reported = file.done;
        while (file.done < file.frameCount) {
            if (!m_queue.empty()) {
                Job job = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                run(job, m_callerPng);
                lock.lock();
            } else {
                m_doneCv.wait(lock, [&] { return file.done != reported || file.done >= file.frameCount; });
            }
            if (file.done != reported && progress) {
                reported = file.done;
                lock.unlock();
                progress(reported);
                lock.lock();
            }
        }
        // The spare copies were for this file's frame size; the next file may differ.
        m_spare.clear();
    }

private:
    void run(Job& job, std::vector<std::uint8_t>& png)
    {
        encodeAndWrite(*job.file, job.index, FrameView{job.width, job.height, job.pixels.data()}, png,
                       job.pixels.data());
        {
            std::lock_guard lock(m_mutex);
            ++job.file->done;
            if (m_spare.size() < m_capacity + m_workers.size())
                m_spare.push_back(std::move(job.pixels));
        }
        m_doneCv.notify_all();
    }

    void work()
    {
        std::vector<std::uint8_t> png;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_workCv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            run(job, png);
            lock.lock();
        }
    }

    const unsigned m_threads;
    const std::size_t m_capacity;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_workCv;
    std::condition_variable m_doneCv;
    std::deque<Job> m_queue;
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::vector<std::uint8_t> m_callerPng;
    bool m_stopping = false;
};

unsigned ForwardSplitter::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ForwardSplitter::ForwardSplitter(unsigned threads)
    : m_pool(std::make_unique<Pool>(threads == 0 ? availableCores() : threads))
{ }

ForwardSplitter::~ForwardSplitter() = default;

unsigned ForwardSplitter::threads() const
{
    return m_pool->threads();
}

SplitResult ForwardSplitter::split(const std::string& gifPath, const std::string& targetDir, const Progress& progress,
                                   const std::function<bool()>& cancelRequested, const SplitOptions& options)
{
    SplitResult result;
    result.outputFolder = splitFolderFor(gifPath, targetDir);
    FileState file;
    file.folder = result.outputFolder;

    TGPImage image(gifPath);
    const std::uint32_t frameCount = image.GetFrameCount(FrameDimensionTime);
    result.frameCount = frameCount;
    if (frameCount == 0) {
        result.outcome = SplitOutcome::Unreadable;
        // A file cut before its first frame is damaged, not merely empty: say what is wrong with it.
        result.damage = image.damage();
        result.reason = image.GetLastStatus() != Status::Ok ? image.errorText()
                        : result.damage.empty()             ? std::string("the file holds no frames")
                                                            : "the file holds no frames: " + result.damage;
        return result;
    }
    // Options beyond the defaults go through a plan; without any the loop below runs as it always did.
    std::unique_ptr<SplitPlan> plan;
    if (!options.isDefault()) {
        plan = std::make_unique<SplitPlan>();
        const GifInfo* info = image.info();
        if (!info || !plan->prepareFile(options, gifPath, file.folder, frameCount, *info, result.reason)) {
            result.outcome = SplitOutcome::Unreadable;
            return result;
        }
        file.plan = plan.get();
    }
    const std::uint32_t total = plan ? std::uint32_t(plan->frames().size()) : frameCount;
    if (progress)
        progress(0, total);

    std::string folderReason;
    if (!ensureSplitFolder(file.folder, folderReason)) {
        result.outcome = SplitOutcome::WriteErrors;
        for (std::uint32_t n = 0; n < total; ++n)
            result.failedFrames.push_back({plan ? plan->frames()[n] : n, folderReason});
        return result;
    }

    std::uint32_t composed = 0;
    for (; composed < total; ++composed) {
        if (cancelRequested && cancelRequested()) {
            result.outcome = SplitOutcome::Cancelled;
            break;
        }
        const std::uint32_t index = plan ? plan->frames()[composed] : composed;
        if (image.SelectActiveFrame(FrameDimensionTime, index) != Status::Ok) {
            file.fail(index, image.errorText());
            m_pool->finish(file);
        } else if (plan && !plan->admit(index, image.activeFrame())) {
            m_pool->finish(file); // a repeat of the frame before: nothing to write
        } else {
            m_pool->submit(file, index, image.activeFrame());
        }
        if (progress)
            progress(m_pool->done(file), total);
    }
    // Only the frames handed over are waited for.
    file.frameCount = composed;
    m_pool->drain(file, [&](std::uint32_t done) {
        if (progress)
            progress(done, total);
    });

    result.framesWritten = file.written;
    result.failedFrames = std::move(file.failures);
    result.damage = image.damage();
    if (plan && plan->wantsManifest() && !plan->writeManifest(result.failedFrames, result.manifestError))
        result.outcome = result.outcome == SplitOutcome::Cancelled ? result.outcome : SplitOutcome::WriteErrors;
    if (result.outcome != SplitOutcome::Cancelled && !result.failedFrames.empty())
        result.outcome = SplitOutcome::WriteErrors;
    return result;
}

} // namespace fc
