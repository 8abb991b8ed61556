// SPDX-License-Identifier: MIT
#include "BatchSplit.h"

#include "imaging/Status.h"
#include "split/OutputGuard.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <utility>

namespace fc {

bool batchFileExists(const std::string& path)
{
    std::error_code error;
    // is_regular_file follows links, so a link to a file counts and a link to a directory does not.
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

std::string batchProgressText(int fileNumber, int total, const std::string& path)
{
    return "Split Progress:" + std::to_string(fileNumber) + "/" + std::to_string(total) + "   " + path;
}

std::string missingFileText(const std::string& path)
{
    return path + " does not exist";
}

std::string splitProblem(const SplitResult& result)
{
    if (result.outcome == SplitOutcome::Unreadable) {
        return result.reason.failed() ? result.reason.text() : std::string(statusText(Status::UnknownFormat));
    }
    std::vector<std::string> parts;
    if (!result.damage.empty()) {
        std::string clause = "damaged: " + result.damage;
        if (result.frameCount > 0) {
            clause += "; " + std::to_string(result.frameCount) + (result.frameCount == 1 ? " frame" : " frames")
                + " recovered";
        }
        parts.push_back(std::move(clause));
    }
    // One clause per distinct reason, in the order first seen: a full disk usually fails every frame alike.
    for (const auto& [reason, indexes] : groupFailures(result.failedFrames)) {
        const std::size_t count = indexes.size();
        std::string clause = std::to_string(count) + (count == 1 ? " frame" : " frames") + " could not be written";
        if (!reason.empty()) {
            clause += ": " + reason;
        }
        parts.push_back(std::move(clause));
    }
    if (parts.empty() && result.outcome == SplitOutcome::WriteErrors) {
        parts.emplace_back("some frames could not be written");
    }
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

namespace {

SplitResult splitGuarded(const BatchHooks& hooks, const std::string& path)
{
    // One file's failure must not end the batch, and nothing may escape into the front end's event handler.
    SplitResult failed;
    failed.outcome = SplitOutcome::Unreadable;
    try {
        return hooks.splitFile(path);
    } catch (const std::bad_alloc&) {
        failed.reason = Failure{Status::OutOfMemory};
    } catch (const std::exception& error) {
        failed.reason = Failure{Status::Unexpected, error.what()};
    } catch (...) {
        failed.reason = Failure{Status::Unexpected};
    }
    return failed;
}

} // namespace

BatchResult runBatchSplit(int total, const BatchHooks& hooks)
{
    BatchResult result;
    const auto stopRequested = [&hooks] { return hooks.cancelRequested && hooks.cancelRequested(); };
    int fileNumber = 1;
    const int rows = hooks.rowCount ? hooks.rowCount() : 0;
    for (int row = 0; row < rows; ++row) {
        if (stopRequested()) {
            result.cancelled = true;
            return result;
        }
        if (hooks.pump) {
            hooks.pump();
        }
        // The selection may have changed inside the pump, and the row may be gone: ask afresh.
        const std::optional<std::string> path = hooks.selectedPath ? hooks.selectedPath(row) : std::nullopt;
        if (!path) {
            continue;
        }
        if (!batchFileExists(*path)) {
            if (hooks.fileProgress) {
                hooks.fileProgress(missingFileText(*path));
            }
            result.problems.push_back({*path, "does not exist"});
            continue;
        }
        if (hooks.fileProgress) {
            hooks.fileProgress(batchProgressText(fileNumber, total, *path));
        }
        ++fileNumber;
        if (hooks.outputFolder) {
            if (std::string problem = selfOverwriteProblem(*path, hooks.outputFolder(*path)); !problem.empty()) {
                result.problems.push_back({*path, std::move(problem)});
                continue;
            }
        }
        ++result.filesSplit;
        std::string problem = splitProblem(splitGuarded(hooks, *path));
        if (!problem.empty()) {
            result.problems.push_back({*path, std::move(problem)});
        }
    }
    // No later pass tests a stop made during the last row's pass; it is a stop all the same.
    result.cancelled = stopRequested();
    return result;
}

std::string batchSummary(const BatchResult& result, std::size_t maxListed)
{
    std::string list;
    const std::size_t listed = std::min(result.problems.size(), maxListed);
    for (std::size_t i = 0; i < listed; ++i) {
        list += "\n" + result.problems[i].path + ": " + result.problems[i].reason;
    }
    if (listed < result.problems.size()) {
        list += "\n(and " + std::to_string(result.problems.size() - listed) + " more)";
    }
    if (result.cancelled) {
        return list.empty() ? std::string("Split Cancel") : "Split Cancel\n" + list;
    }
    return list.empty() ? std::string("Split Successfully") : "Split finished with problems:" + list;
}

} // namespace fc
