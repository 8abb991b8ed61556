// SPDX-License-Identifier: MIT
// What the window benchmarks share: dialogs answered as a user splitting or saving into one folder, and timing.
#pragma once

#include "app/Dialogs.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace fc::bench {

/** Answers every dialog as a user working into one folder would: the given files, the given folder, Yes. */
class ScriptedDialogs : public fc::Dialogs
{
public:
    QStringList files;
    QString folder;
    QStringList messages;

    QStringList chooseGifFiles(QWidget*) override
    {
        return files;
    }
    QString chooseSaveFile(QWidget*) override
    {
        return {};
    }
    QString chooseFolder(QWidget*) override
    {
        return folder;
    }
    void showMessage(QWidget*, const QString& text) override
    {
        messages << text;
    }
    bool confirm(QWidget*, const QString&) override
    {
        return true;
    }
};

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::size_t countFiles(const std::filesystem::path& dir)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

} // namespace fc::bench
