// SPDX-License-Identifier: MIT
// The window's batch split against `framecleave-cli split` with its default threads, over the same GIF files.
//
//   bench-window-batch [--runs N] [--cli PATH] OUT_DIR GIF...
//
// Window: TForm1 offscreen (or on the given QPA platform) with scripted dialogs: Open adds every file, Select All,
// Split Selected answered Yes with OUT_DIR/window as the folder; the timed span is the Button5Click call, pumps,
// labels, frame lists and repaints included. CLI: the built framecleave-cli as a child process, `split -q -o
// OUT_DIR/engine GIF...`, process start included. The two alternate run by run, the output folders are removed
// before every run, and the medians are compared.
#include "WindowBench.h"
#include "app/TForm1.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using namespace fc::bench;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    int runs = 3;
    QString cli = QStringLiteral(FRAMECLEAVE_CLI_PATH);
    std::vector<std::string> args(argv + 1, argv + argc);
    while (args.size() >= 2 && (args[0] == "--runs" || args[0] == "--cli")) {
        if (args[0] == "--runs")
            runs = std::max(1, std::stoi(args[1]));
        else
            cli = QString::fromStdString(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench-window-batch [--runs N] [--cli PATH] OUT_DIR GIF...\n");
        return 2;
    }
    const fs::path out = args[0];
    const std::vector<std::string> gifs(args.begin() + 1, args.end());
    const fs::path windowDir = out / "window";
    const fs::path engineDir = out / "engine";

    ScriptedDialogs dialogs;
    for (const auto& gif : gifs) {
        dialogs.files << QString::fromStdString(gif);
    }
    dialogs.folder = QString::fromStdString(windowDir.string());
    TForm1 form(dialogs);
    form.show();
    form.OpenClick();
    form.Button7Click();

    std::vector<double> windowTimes;
    std::vector<double> engineTimes;
    std::size_t windowFiles = 0;
    std::size_t engineFiles = 0;
    for (int run = 0; run < runs; ++run) {
        for (int half = 0; half < 2; ++half) {
            const bool windowFirst = run % 2 == 0;
            const bool window = (half == 0) == windowFirst;
            const fs::path dir = window ? windowDir : engineDir;
            fs::remove_all(dir);
            fs::create_directories(dir);
            const auto start = std::chrono::steady_clock::now();
            if (window) {
                dialogs.messages.clear();
                form.Button5Click();
            } else {
                QStringList cliArgs{"split", "-q", "-o", QString::fromStdString(dir.string())};
                for (const auto& gif : gifs)
                    cliArgs << QString::fromStdString(gif);
                QProcess process;
                process.start(cli, cliArgs);
                if (!process.waitForFinished(-1) || process.exitCode() != 0) {
                    std::fprintf(stderr, "%s failed: %s\n", qPrintable(cli),
                                 process.readAllStandardError().constData());
                    return 1;
                }
            }
            const double took = seconds(std::chrono::steady_clock::now() - start);
            (window ? windowTimes : engineTimes).push_back(took);
            (window ? windowFiles : engineFiles) = countFiles(dir);
            std::fprintf(stderr, "run %d %-6s %8.3f s\n", run + 1, window ? "window" : "cli", took);
        }
    }
    fs::remove_all(windowDir);
    fs::remove_all(engineDir);

    const QString last = dialogs.messages.isEmpty() ? QString() : dialogs.messages.last();
    if (windowFiles != engineFiles || last != QLatin1String("Split Successfully")) {
        std::fprintf(stderr, "outputs differ: window %zu files (\"%s\"), engine %zu files\n", windowFiles,
                     qPrintable(last), engineFiles);
        return 1;
    }
    const double w = median(windowTimes);
    const double e = median(engineTimes);
    std::printf("files %zu  frames written %zu  runs %d\n", gifs.size(), engineFiles, runs);
    std::printf("cli split      median %.3f s\n", e);
    std::printf("window batch   median %.3f s\n", w);
    std::printf("ratio window/cli %.3f (target <= 1.15)\n", w / e);
    return 0;
}
