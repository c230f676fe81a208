// Starts as the tool does, opens the tool's open-file dialog and closes it: Qt keeps the folders it
// writes to per process, so a test runs this in a process of its own, with the environment it wants.
//   kv_open_dialog_probe ACCOUNT_HOME
// ACCOUNT_HOME stands in for the home that the password database gives. Exit status 0 when the
// dialog was shown and closed.
#include "dialog_prompts.h"
#include "user_account.h"
#include "user_environment.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: kv_open_dialog_probe ACCOUNT_HOME\n", stderr);
        return 2;
    }
    SetAccountHomeOverride(QString::fromLocal8Bit(argv[1]));
    UseOwnFolders();

    QApplication app(argc, argv);
    bool closed = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&closed] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            closed = true;
            dialog->reject();
        }
    });
    closer.start(10);
    QTimer::singleShot(20000, [] {
        std::fputs("kv_open_dialog_probe: the dialog never showed\n", stderr);
        std::_Exit(3);
    });
    DialogPrompts prompts;
    // As Load File asks.
    prompts.getOpenFileName(nullptr, QStringLiteral("*.KV8"),
                            {FileFilter{QStringLiteral("KV8 Files (*.KV8)"), QStringLiteral("*.KV8")},
                             FileFilter{QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    return closed ? 0 : 1;
}
