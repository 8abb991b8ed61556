// SPDX-License-Identifier: MIT
#include "FrameExport.h"

#include "fileio/AtomicFile.h"
#include "fileio/PathText.h"
#include "imaging/EncoderRegistry.h"
#include "imaging/Status.h"
#include "imaging/TGPImage.h"
#include "split/SplitEngine.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace fc {

namespace {

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void saveAs(TGPImage& image, const Guid& encoder, const std::string& path, const std::string& name,
            ExportResult& result)
{
    // A name the system would refuse whatever the disk holds gets plain words rather than "File name too long".
    if (std::string problem = pathLengthProblem(path, "file"); !problem.empty()) {
        result.failures.push_back({name, "could not be written: " + problem});
        return;
    }
    if (image.Save(std::filesystem::path(path), encoder) == Status::Ok) {
        ++result.filesWritten;
    } else {
        result.failures.push_back({name, image.errorText()});
    }
}

bool select(TGPImage& image, std::uint32_t index, const std::string& name, ExportResult& result)
{
    if (image.SelectActiveFrame(FrameDimensionTime, index) == Status::Ok) {
        return true;
    }
    result.failures.push_back({name, image.errorText()});
    return false;
}

/** Runs one frame's steps; exhausted memory fails that frame (listed as such) and the loop goes on. */
template <typename Steps> void guarded(ExportResult& result, const std::string& name, Steps&& steps)
{
    try {
        steps();
    } catch (const std::bad_alloc&) {
        try {
            result.failures.push_back({name, statusText(Status::OutOfMemory)});
        } catch (...) { }
    }
}

/** Room for a failure per frame, so that listing one needs no memory when there is none. */
void reserveFailures(ExportResult& result, std::size_t frames)
{
    try {
        result.failures.reserve(frames);
    } catch (const std::bad_alloc&) { }
}

/** One frame handed to the encoders: its own copy of the pixels, and the PNG bytes or the reason once done. */
struct EncodeJob
{
    std::string name;
    std::vector<std::uint8_t> rgba;
    FrameView frame;
    std::vector<std::uint8_t> bytes;
    std::string error;
    bool outOfMemory = false;
    bool done = false;
};

/**
 * Encoders on other threads for Save All Frames: the calling thread keeps its loop (select, then save, in
 * ascending order) and writes every file itself, in that order; only the encoding runs ahead. With no thread to
 * spare, or none that could be started, the caller encodes each frame itself.
 */
class AheadEncoders
{
public:
    AheadEncoders(EncodeFunction encode, unsigned threads)
        : m_encode(encode)
    {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                m_workers.emplace_back([this] { work(); });
            } catch (const std::exception&) {
                break; // fewer encoders; the loop works with what started
            }
        }
    }

    ~AheadEncoders()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers) {
            worker.join();
        }
    }

    bool running() const
    {
        return !m_workers.empty();
    }

    /** Frames queued or being encoded at most: enough to keep every encoder busy, few enough to bound memory. */
    std::size_t depth() const
    {
        return m_workers.size() * 2;
    }

    void submit(const std::shared_ptr<EncodeJob>& job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(job);
        }
        m_wake.notify_one();
    }

    /** Until `job` is encoded; meanwhile the caller encodes frames no encoder has taken yet rather than idle. */
    void waitFor(const EncodeJob& job)
    {
        std::unique_lock lock(m_mutex);
        while (!job.done) {
            if (!m_queue.empty()) {
                // Oldest first, so `job` itself is taken here when no encoder has started it.
                const std::shared_ptr<EncodeJob> next = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                encode(m_encode, *next);
                lock.lock();
                next->done = true;
                m_finished.notify_all();
                continue;
            }
            m_finished.wait(lock, [&] { return job.done || !m_queue.empty(); });
        }
    }

    static void encode(EncodeFunction encode, EncodeJob& job)
    {
        try {
            if (!encode(job.frame, job.bytes, job.error)) {
                job.bytes.clear();
            }
        } catch (const std::bad_alloc&) {
            job.bytes = {};
            job.outOfMemory = true;
        }
        job.rgba = {};
    }

private:
    void work()
    {
        for (;;) {
            std::shared_ptr<EncodeJob> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty()) {
                    return;
                }
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            encode(m_encode, *job);
            {
                const std::lock_guard lock(m_mutex);
                job->done = true;
            }
            m_finished.notify_all();
        }
    }

    EncodeFunction m_encode;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<EncodeJob>> m_queue;
    bool m_stopping = false;
};

/** Writes an encoded frame under its name, with the words a save of the active frame would use. */
void writeEncoded(const EncodeJob& job, const std::string& folder, ExportResult& result)
{
    if (job.outOfMemory) {
        result.failures.push_back({job.name, statusText(Status::OutOfMemory)});
        return;
    }
    if (!job.error.empty() || job.bytes.empty()) {
        result.failures.push_back({job.name, "could not be written: " + job.error});
        return;
    }
    const std::string path = joinExportPath(folder, job.name);
    if (std::string problem = pathLengthProblem(path, "file"); !problem.empty()) {
        result.failures.push_back({job.name, "could not be written: " + problem});
        return;
    }
    std::string error;
    if (writeFileAtomically(std::filesystem::path(path), job.bytes.data(), job.bytes.size(), error)) {
        ++result.filesWritten;
    } else {
        result.failures.push_back({job.name, "could not be written: " + error});
    }
}

} // namespace

std::string joinExportPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

std::string numberedFrameName(std::uint32_t index)
{
    return std::to_string(std::uint64_t{index} + 1) + ".png";
}

ExportResult saveActiveFrame(TGPImage& image, const Guid& encoder, const std::string& file)
{
    ExportResult result;
    reserveFailures(result, 1);
    guarded(result, file, [&] { saveAs(image, encoder, file, fileNameOf(file), result); });
    return result;
}

ExportResult saveNamedFrames(TGPImage& image, const Guid& encoder, const std::string& folder,
                             const std::vector<NamedFrame>& frames, const std::function<void()>& frameShown)
{
    ExportResult result;
    reserveFailures(result, frames.size());
    for (const NamedFrame& frame : frames) {
        bool shown = false;
        guarded(result, frame.rowText, [&] {
            const std::string name = frame.rowText + ".png";
            const bool selected = select(image, frame.index, name, result);
            shown = true;
            if (frameShown) {
                frameShown();
            }
            if (selected) {
                saveAs(image, encoder, joinExportPath(folder, name), name, result);
            }
        });
        if (!shown && frameShown) {
            frameShown();
        }
    }
    return result;
}

namespace {

using InFlight = std::deque<std::shared_ptr<EncodeJob>>;

void saveAllAhead(TGPImage& image, AheadEncoders& encoders, InFlight& inFlight, const std::string& folder,
                  std::uint32_t frameCount, ExportResult& result)
{
    const auto writeOldest = [&] {
        const std::shared_ptr<EncodeJob> job = std::move(inFlight.front());
        inFlight.pop_front();
        encoders.waitFor(*job);
        guarded(result, job->name, [&] { writeEncoded(*job, folder, result); });
    };
    for (std::uint32_t index = 0; index < frameCount; ++index) {
        const std::string name = numberedFrameName(index);
        guarded(result, name, [&] {
            if (!select(image, index, name, result)) {
                return;
            }
            const FrameView frame = image.activeFrame();
            if (frame.isEmpty()) {
                result.failures.push_back({name, image.errorText()});
                return;
            }
            // The encoder gets a copy: the image's next step reuses the memory the frame is in.
            auto job = std::make_shared<EncodeJob>();
            job->name = name;
            job->rgba.assign(frame.rgba, frame.rgba + std::size_t{frame.width} * frame.height * 4);
            job->frame = frame;
            job->frame.rgba = job->rgba.data();
            while (inFlight.size() >= encoders.depth()) {
                writeOldest();
            }
            inFlight.push_back(job);
            encoders.submit(job);
        });
    }
    while (!inFlight.empty()) {
        writeOldest();
    }
}

} // namespace

ExportResult saveAllFrames(TGPImage& image, const Guid& encoder, const std::string& folder, std::uint32_t frameCount)
{
    ExportResult result;
    reserveFailures(result, frameCount);
    const ImageCodecInfo* codec = findEncoder(encoder);
    std::optional<AheadEncoders> encoders;
    std::optional<InFlight> inFlight;
    // The cores this process may run on, as the split engine counts them; one is the loop's own.
    const unsigned spareCores = SplitEngine::availableCores() - 1;
    if (codec != nullptr && codec->Encode != nullptr && frameCount > 1 && spareCores > 0) {
        try {
            inFlight.emplace();
            encoders.emplace(codec->Encode, spareCores);
        } catch (const std::exception&) {
            // Without room for the encoders the frames are encoded one by one below.
        }
    }
    if (inFlight && encoders && encoders->running()) {
        saveAllAhead(image, *encoders, *inFlight, folder, frameCount, result);
        return result;
    }
    for (std::uint32_t index = 0; index < frameCount; ++index) {
        const std::string name = numberedFrameName(index);
        guarded(result, name, [&] {
            if (select(image, index, name, result)) {
                saveAs(image, encoder, joinExportPath(folder, name), name, result);
            }
        });
    }
    return result;
}

std::string exportReport(const ExportResult& result, std::size_t maxListed)
{
    if (result.succeeded()) {
        return "Save Successful";
    }
    std::string text = "Some frames could not be saved:";
    const std::size_t listed = std::min(result.failures.size(), maxListed);
    for (std::size_t i = 0; i < listed; ++i) {
        text += "\n" + result.failures[i].fileName + ": " + result.failures[i].reason;
    }
    if (listed < result.failures.size()) {
        text += "\n(and " + std::to_string(result.failures.size() - listed) + " more)";
    }
    return text;
}

} // namespace fc
