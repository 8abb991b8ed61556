// SPDX-License-Identifier: MIT
#include "about/TfrmAbout.h"
#include "app/CommandLine.h"
#include "app/QtDialogs.h"
#include "app/Startup.h"
#include "app/StyleManager.h"
#include "app/TForm1.h"

#include <QApplication>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Help and version are printed where no display is needed; a failed write is not a success.
int printAndExit(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "framecleave: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

QStringList rawArguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

bool platformChosen(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // A file-size limit must fail the write with its reason (EFBIG) rather than kill the window silently.
    std::signal(SIGXFSZ, SIG_IGN);
    const fc::WindowArguments early = fc::parseWindowArguments(rawArguments(argc, argv));
    if (early.action == fc::WindowArguments::Action::Help) {
        return printAndExit(fc::windowUsage());
    }
    if (early.action == fc::WindowArguments::Action::Version) {
        return printAndExit(fc::windowVersion());
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !platformChosen(argc, argv)) {
        std::fputs("framecleave: no graphical display here (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "For scripts and servers use framecleave-cli.\n",
                   stderr);
        return 1;
    }

    QApplication app(argc, argv);

    // Qt has taken its own options out by now; whatever else starts with "-" is a mistake.
    const fc::WindowArguments arguments = fc::parseWindowArguments(QApplication::arguments().mid(1));
    if (arguments.action == fc::WindowArguments::Action::Error) {
        std::fprintf(stderr, "framecleave: %s\nTry 'framecleave --help' for more information.\n",
                     arguments.error.toLocal8Bit().constData());
        return 2;
    }

    fc::setDefaultImageLimits(arguments.limits);
    fc::QtDialogs dialogs;
    fc::StartupOptions options;
    options.styleName = QString::fromLatin1(fc::kDefaultStyleName);
    options.styleErrorBox = [](const QString& text) { fc::QtDialogs::showCloseBox(nullptr, text); };
    TForm1* window = fc::startWindows(dialogs, options);
    window->addCommandLineFiles(arguments.files, QDir::currentPath());
    window->show();
    const int status = app.exec();

    // Destroying the window frees the current animation (and the About window it owns).
    delete window;
    Form1 = nullptr;
    frmAbout = nullptr;
    return status;
}
