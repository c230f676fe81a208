#pragma once

#include "dialog_prompts.h"

#include <QString>
#include <QThread>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

// Answers the main window's prompts from queues and records what was asked. A list without a
// scripted answer is cancelled; a box without one answers IDOK. A scripted list answer gets the
// real dialog, so a test can drive its widgets before it answers.
class ScriptedPrompts : public DialogPrompts {
public:
    struct Box {
        QWidget* owner;
        QString text;
        QString caption;
        unsigned style;
        bool onUiThread;
        uint64_t stamp;  // place in the shared trace order (trace.h)
    };
    struct FileRequest {
        QWidget* owner;
        QString initialName;
        QList<FileFilter> filters;
    };

    int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override;
    // Recorded and answered as a box without an owner, at once.
    void openBox(QWidget* above, const QString& text, const QString& caption, unsigned style,
                 std::function<void(int)> answered) override;
    QString getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters) override;
    int runChipList(Chip_List& dialog) override;
    int runDeviceList(CDevice_List& dialog) override;
    int runRollingCode(CRollingCodeDlg& dialog) override;

    std::vector<Box> boxes;
    std::deque<int> boxAnswers;
    std::function<void(const Box&)> onBox;  // runs inside the box, on the thread that shows it

    std::vector<FileRequest> fileRequests;
    std::deque<QString> fileAnswers;  // empty text: cancelled

    std::deque<std::function<int(Chip_List&)>> chipListAnswers;
    std::deque<std::function<int(CDevice_List&)>> deviceListAnswers;
    int chipListRuns = 0;
    int deviceListRuns = 0;

    std::deque<std::function<int(CRollingCodeDlg&)>> rollingCodeAnswers;  // none: cancelled
    int rollingCodeRuns = 0;
};
