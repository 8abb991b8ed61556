// SPDX-License-Identifier: MIT
#include "FrameExport.h"

#include "fileio/AtomicFile.h"
#include "fileio/PathText.h"
#include "imaging/EncoderRegistry.h"
#include "imaging/Status.h"
#include "imaging/TGPImage.h"
#include "split/SplitEngine.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>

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
        result.failures.push_back({name, Failure{Status::BadPath, problem}});
        return;
    }
    if (image.Save(std::filesystem::path(path), encoder) == Status::Ok) {
        ++result.filesWritten;
    } else {
        result.failures.push_back({name, image.failure()});
    }
}

bool select(TGPImage& image, std::uint32_t index, const std::string& name, ExportResult& result)
{
    if (image.SelectActiveFrame(FrameDimensionTime, index) == Status::Ok) {
        return true;
    }
    result.failures.push_back({name, image.failure()});
    return false;
}

/** Runs one frame's steps; exhausted memory fails that frame (listed as such) and the loop goes on. */
template <typename Steps> void guarded(ExportResult& result, const std::string& name, Steps&& steps)
{
    try {
        steps();
    } catch (const std::bad_alloc&) {
        try {
            result.failures.push_back({name, Failure{Status::OutOfMemory}});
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

/** Writes an encoded frame under its name, with the words a save of the active frame would use. */
void writeEncoded(const std::string& name, const std::vector<std::uint8_t>& bytes, const Failure& failure,
                  const std::string& folder, ExportResult& result)
{
    if (failure.failed() || bytes.empty()) {
        result.failures.push_back({name, failure.failed() ? failure : Failure{Status::WriteFailed}});
        return;
    }
    const std::string path = joinExportPath(folder, name);
    if (std::string problem = pathLengthProblem(path, "file"); !problem.empty()) {
        result.failures.push_back({name, Failure{Status::BadPath, problem}});
        return;
    }
    std::string error;
    if (writeFileAtomically(std::filesystem::path(path), bytes.data(), bytes.size(), error)) {
        ++result.filesWritten;
    } else {
        result.failures.push_back({name, Failure{Status::WriteFailed, error}});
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

/**
 * Selects each frame here and writes it here, in ascending order, while the engine's encoders work ahead. False,
 * with nothing done, when there is no memory to start.
 */
bool saveAllAhead(TGPImage& image, SplitEngine& engine, EncodeFunction encode, const std::string& folder,
                  std::uint32_t frameCount, ExportResult& result)
{
    const auto compose = [&](std::uint32_t index, FrameView& frame) {
        const std::string name = numberedFrameName(index);
        bool composed = false;
        guarded(result, name, [&] {
            if (!select(image, index, name, result))
                return;
            frame = image.activeFrame();
            if (frame.isEmpty()) {
                result.failures.push_back({name, image.failure()});
                return;
            }
            composed = true;
        });
        return composed;
    };
    const auto take = [&](std::uint32_t index, std::vector<std::uint8_t>& bytes, const Failure& failure) {
        const std::string name = numberedFrameName(index);
        guarded(result, name, [&] { writeEncoded(name, bytes, failure, folder, result); });
    };
    return engine.encodeInOrder(frameCount, encode, compose, take);
}

} // namespace

ExportResult saveAllFrames(TGPImage& image, const Guid& encoder, const std::string& folder, std::uint32_t frameCount)
{
    ExportResult result;
    reserveFailures(result, frameCount);
    const ImageCodecInfo* codec = findEncoder(encoder);
    std::unique_ptr<SplitEngine> engine;
    if (codec != nullptr && codec->Encode != nullptr && frameCount > 1) {
        try {
            engine = std::make_unique<SplitEngine>();
        } catch (const std::exception&) {
            // Without room for the encoders the frames are encoded one by one below.
        }
    }
    // One thread is the loop's own; with none to spare the frames are saved one by one.
    if (engine && engine->threads() > 1 && saveAllAhead(image, *engine, codec->Encode, folder, frameCount, result))
        return result;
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

std::string exportFailureText(const Failure& failure)
{
    // A file the system refused, or its bytes, is told as the save that failed; other kinds speak for themselves.
    if (failure.status == Status::WriteFailed || failure.status == Status::BadPath)
        return "could not be written: " + failure.detail;
    return failure.text();
}

std::string exportReport(const ExportResult& result, std::size_t maxListed)
{
    if (result.succeeded()) {
        return "Save Successful";
    }
    std::string text = "Some frames could not be saved:";
    const std::size_t listed = std::min(result.failures.size(), maxListed);
    for (std::size_t i = 0; i < listed; ++i) {
        text += "\n" + result.failures[i].fileName + ": " + exportFailureText(result.failures[i].reason);
    }
    if (listed < result.failures.size()) {
        text += "\n(and " + std::to_string(result.failures.size() - listed) + " more)";
    }
    return text;
}

} // namespace fc
