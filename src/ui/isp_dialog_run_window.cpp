// The dialog as the worker's run window: every call is carried out on the UI thread.
#include "isp_dialog.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QThread>

#include <condition_variable>
#include <optional>

void CKV8F6130_ISPDlg::runOnUiThread(const std::function<void()>& apply)
{
    if (QThread::currentThread() == thread()) {
        apply();
        return;
    }
    // The worker may block here. The UI thread waits on the worker after the completion, when the
    // worker has no call left to make, or in UpdateThread::join when the window goes away mid-run:
    // that join delivers this call while it waits, and the window has answered the worker's
    // question boxes as closed before it.
    QMetaObject::invokeMethod(this, apply, Qt::BlockingQueuedConnection);
}

void CKV8F6130_ISPDlg::sendProgressPos(int controlId, int pos)
{
    runOnUiThread([this, controlId, pos] {
        if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(controlId)))
            bar->setValue(qBound(bar->minimum(), pos, bar->maximum()));
    });
}

void CKV8F6130_ISPDlg::setControlText(int controlId, const QString& text)
{
    runOnUiThread([this, controlId, &text] { SetDlgItemText(controlId, text); });
}

struct CKV8F6130_ISPDlg::BoxAnswer {
    explicit BoxAnswer(int closed)
        : ifClosed(closed)
    {
    }
    void give(int value)  // the first answer counts
    {
        {
            std::lock_guard lock(mutex);
            if (answer)
                return;
            answer = value;
        }
        given.notify_all();
    }
    bool answered()
    {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }
    int wait()
    {
        std::unique_lock lock(mutex);
        given.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }

    const int ifClosed;
    std::mutex mutex;
    std::condition_variable given;
    std::optional<int> answer;
};

void CKV8F6130_ISPDlg::closeBoxes()
{
    std::lock_guard lock(m_boxMutex);
    m_boxesClosed = true;
    if (m_boxAnswer)
        m_boxAnswer->give(m_boxAnswer->ifClosed);
}

int CKV8F6130_ISPDlg::messageBox(const QString& text, const QString& caption, unsigned style)
{
    auto pending = std::make_shared<BoxAnswer>(IsYesNoStyle(style) ? IDNO : IDOK);
    {
        std::lock_guard lock(m_boxMutex);
        if (m_boxesClosed)
            return pending->ifClosed;
        m_boxAnswer = pending;
    }
    // The worker's boxes hold no window: the dialog stays live while the worker waits here.
    auto ask = [this, pending, text, caption, style] {
        if (!pending->answered())
            m_prompts->openBox(this, text, caption, style, [pending](int answer) { pending->give(answer); });
    };
    if (QThread::currentThread() == thread()) {
        ask();
        while (!pending->answered())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        QMetaObject::invokeMethod(this, ask, Qt::QueuedConnection);
    }
    const int answer = pending->wait();
    std::lock_guard lock(m_boxMutex);
    if (m_boxAnswer == pending)
        m_boxAnswer.reset();
    return answer;
}

void CKV8F6130_ISPDlg::postUpdateComplete(bool success)
{
    QMetaObject::invokeMethod(
        this, [this, success] { OnUpdateComplete(0, success ? 1 : 0); }, Qt::QueuedConnection);
}
