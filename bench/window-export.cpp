// SPDX-License-Identifier: MIT
// Save All Frames through the window against `framecleave-cli split` with default threads, on the same GIF.
//
//   bench-window-export [--runs N] [--cli PATH] OUT_DIR GIF
//
// Window: TForm1 offscreen (or on the given QPA platform) with scripted dialogs; the GIF is added with Open. The
// timed span is a click on its row (LoadGif: decode, frame list, repaint) plus Button3Click into OUT_DIR/window,
// wait cursor and closing box included. CLI: the built framecleave-cli as a child process, `split -q -o
// OUT_DIR/cli GIF`, process start included. The two alternate run by run, the output folders are removed before
// every run, and the medians are compared.
#include "WindowBench.h"
#include "app/TForm1.h"

#include <QApplication>
#include <QProcess>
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

    int runs = 5;
    QString cli = QStringLiteral(FRAMECLEAVE_CLI_PATH);
    std::vector<std::string> args(argv + 1, argv + argc);
    while (args.size() >= 2 && (args[0] == "--runs" || args[0] == "--cli")) {
        if (args[0] == "--runs") {
            runs = std::max(1, std::stoi(args[1]));
        } else {
            cli = QString::fromStdString(args[1]);
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench-window-export [--runs N] [--cli PATH] OUT_DIR GIF\n");
        return 2;
    }
    const fs::path out = args[0];
    const QString gif = QString::fromStdString(args[1]);
    const fs::path windowDir = out / "window";
    const fs::path cliDir = out / "cli";

    ScriptedDialogs dialogs;
    dialogs.files << gif;
    dialogs.folder = QString::fromStdString(windowDir.string());
    TForm1 form(dialogs);
    form.show();
    form.OpenClick();
    form.ListView1->topLevelItem(0)->setSelected(true);

    std::vector<double> windowTimes;
    std::vector<double> cliTimes;
    std::size_t windowFiles = 0;
    std::size_t cliFiles = 0;
    for (int run = 0; run < runs; ++run) {
        for (int half = 0; half < 2; ++half) {
            const bool window = (half == 0) == (run % 2 == 0);
            const fs::path dir = window ? windowDir : cliDir;
            fs::remove_all(dir);
            fs::create_directories(dir);
            const auto start = std::chrono::steady_clock::now();
            if (window) {
                dialogs.messages.clear();
                form.ListView1Click();
                form.Button3Click();
            } else {
                const int rc = QProcess::execute(cli, {"split", "-q", "-o", QString::fromStdString(dir.string()), gif});
                if (rc != 0) {
                    std::fprintf(stderr, "%s exited with %d\n", qPrintable(cli), rc);
                    return 1;
                }
            }
            const double took = seconds(std::chrono::steady_clock::now() - start);
            (window ? windowTimes : cliTimes).push_back(took);
            (window ? windowFiles : cliFiles) = countFiles(dir);
            std::fprintf(stderr, "run %d %-6s %8.3f s\n", run + 1, window ? "window" : "cli", took);
        }
    }
    fs::remove_all(windowDir);
    fs::remove_all(cliDir);

    const QString last = dialogs.messages.isEmpty() ? QString() : dialogs.messages.last();
    if (windowFiles != cliFiles || last != QLatin1String("Save Successful")) {
        std::fprintf(stderr, "outputs differ: window %zu files (\"%s\"), cli %zu files\n", windowFiles,
                     qPrintable(last), cliFiles);
        return 1;
    }
    const double w = median(windowTimes);
    const double c = median(cliTimes);
    std::printf("frames written %zu  runs %d\n", cliFiles, runs);
    std::printf("cli split           median %.3f s\n", c);
    std::printf("window save all     median %.3f s\n", w);
    std::printf("ratio window/cli %.3f (target <= 1.25)\n", w / c);
    return 0;
}
