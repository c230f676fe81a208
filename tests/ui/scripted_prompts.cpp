/*
 * Implements the prompt methods of the scripted test double. Each method records the request, then
 * takes the next answer from the front of its queue, so answers are used in the order a test
 * pushed them. When a queue is empty, boxes answer IDOK, file requests return empty text and the
 * three dialog runs return IDCANCEL. openBox goes through messageBox, so it shares that method's
 * record, hook and answer queue.
 */
#include "scripted_prompts.h"

#include "chip_list.h"
#include "device_list.h"
#include "rolling_code_dlg.h"
#include "run_window.h"
#include "trace.h"

#include <QCoreApplication>

int ScriptedPrompts::messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style)
{
    // Records whether the box was raised on the thread that owns the application object, so a test
    // can tell UI-thread prompts from others.
    const bool onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    // The stamp is taken when the box is recorded, before the hook runs, and places the box in the
    // shared trace order.
    boxes.push_back({owner, text, caption, style, onUiThread, sim::nextStamp()});
    // The hook sees the record already in boxes and runs before an answer is taken, on the calling
    // thread.
    if (onBox)
        onBox(boxes.back());
    if (boxAnswers.empty())
        return IDOK;
    const int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
}

void ScriptedPrompts::openBox(QWidget*, const QString& text, const QString& caption, unsigned style,
                              std::function<void(int)> answered)
{
    // Answers before openBox returns and passes no owner, so the recorded box has a null owner
    // whatever `above` was.
    answered(messageBox(nullptr, text, caption, style));
}

QString ScriptedPrompts::getOpenFileName(QWidget* owner, const QString& initialName, const QList<FileFilter>& filters)
{
    fileRequests.push_back({owner, initialName, filters});
    if (fileAnswers.empty())
        return QString();
    const QString answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

int ScriptedPrompts::runChipList(Chip_List& dialog)
{
    ++chipListRuns;
    if (chipListAnswers.empty())
        return IDCANCEL;
    // Moved out before the pop so the callable outlives its queue slot; it may drive the real
    // dialog, and what it returns is the result.
    auto answer = std::move(chipListAnswers.front());
    chipListAnswers.pop_front();
    return answer(dialog);
}

int ScriptedPrompts::runDeviceList(CDevice_List& dialog)
{
    ++deviceListRuns;
    if (deviceListAnswers.empty())
        return IDCANCEL;
    auto answer = std::move(deviceListAnswers.front());
    deviceListAnswers.pop_front();
    return answer(dialog);
}

int ScriptedPrompts::runRollingCode(CRollingCodeDlg& dialog)
{
    ++rollingCodeRuns;
    if (rollingCodeAnswers.empty())
        return IDCANCEL;
    auto answer = std::move(rollingCodeAnswers.front());
    rollingCodeAnswers.pop_front();
    return answer(dialog);
}
