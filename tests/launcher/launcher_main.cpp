// kv-launcher: the tool's real window with simulated devices attached, to try it without hardware.
#include "isp_app.h"
#include "launcher_options.h"
#include "launcher_session.h"
#include "launcher_skin.h"
#include "temp_folder.h"
#include "user_environment.h"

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

    // As the tool does, before Qt reads them.
    UseOwnFolders();
    RemoveEndedProcessTempFolders();
    QApplication app(argc, argv);
    // The window's temporary folder is one of the launcher's own, holding the sample skin: the
    // window looks as a skinned one does, and the user's own folder is left alone. It is the tool's
    // folder of a process: removed at exit, or by the next start when the launcher is killed.
    const OpenedFolder skinFolder = UseProcessTempFolder(QString(), &error);
    if (!skinFolder.isOpen()) {
        std::fprintf(stderr, "kv-launcher: no temporary folder: %s\n", qPrintable(error));
        return 2;
    }
    if (!launcher::unpackSampleSkin(skinFolder, &error))
        std::fprintf(stderr, "kv-launcher: %s\n", qPrintable(error));

    int status = 0;
    {
        launcher::Session session;
        if (!session.setUp(std::move(options), &error)) {
            std::fprintf(stderr, "kv-launcher: %s\n", qPrintable(error));
            status = 2;
        } else {
            std::fputs(qPrintable(session.deviceSummary()), stderr);
            const bool run = session.options().run;
            QTimer::singleShot(0, &session.dialog(), [&session, run] {
                session.preload();
                if (run)
                    session.pressStart();
            });
            theApp.m_pMainWnd = &session.dialog();
            session.dialog().DoModal();
            theApp.m_pMainWnd = nullptr;
            status = run && session.runStatus() != 0 ? 1 : 0;
        }
    }
    return status;
}
