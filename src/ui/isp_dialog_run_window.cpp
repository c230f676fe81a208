// The dialog as the worker's run window: every call is carried out on the UI thread.
#include "isp_dialog.h"

#include <QProgressBar>
#include <QThread>

void CKV8F6130_ISPDlg::runOnUiThread(const std::function<void()>& apply)
{
    if (QThread::currentThread() == thread()) {
        apply();
        return;
    }
    // The UI thread never waits on the worker, so the worker may wait here.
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

int CKV8F6130_ISPDlg::messageBox(const QString& text, const QString& caption, unsigned style)
{
    int answer = IDOK;
    // The worker's boxes have no owner window.
    runOnUiThread([this, &answer, &text, &caption, style] { answer = m_prompts->messageBox(nullptr, text, caption, style); });
    return answer;
}

void CKV8F6130_ISPDlg::postUpdateComplete(bool success)
{
    QMetaObject::invokeMethod(
        this, [this, success] { OnUpdateComplete(0, success ? 1 : 0); }, Qt::QueuedConnection);
}
