// kv-launcher: the tool's real window with simulated devices attached, to try it without hardware.
#include "isp_app.h"
#include "launcher_options.h"
#include "launcher_session.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    // The command line is read before the window system is needed: --help and mistakes need none.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    launcher::Options options;
    QString error;
    if (!launcher::parseArguments(arguments, options, &error)) {
        std::fprintf(stderr, "kv-launcher: %s\n\n%s", qPrintable(error), qPrintable(launcher::usage()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(launcher::usage()), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    launcher::Session session;
    if (!session.setUp(std::move(options), &error)) {
        std::fprintf(stderr, "kv-launcher: %s\n", qPrintable(error));
        return 2;
    }
    std::fputs(qPrintable(session.deviceSummary()), stderr);

    QTimer::singleShot(0, &session.dialog(), [&session] { session.preload(); });
    theApp.m_pMainWnd = &session.dialog();
    session.dialog().DoModal();
    theApp.m_pMainWnd = nullptr;
    return 0;
}
