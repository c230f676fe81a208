// End of an update run: the worker's completion gives the window back.
#include "isp_dialog.h"

#include "delay.h"
#include "krv_hid.h"
#include "rolling_code.h"
#include "update_thread.h"

namespace {

constexpr uint32_t kAfterRunMs = 500;

}  // namespace

intptr_t CKV8F6130_ISPDlg::OnUpdateComplete(uintptr_t wParam, intptr_t lParam)
{
    Q_UNUSED(wParam);
    // The completion is the worker's last call: it only returns after it. Nothing else is
    // delivered meanwhile: what was queued behind the completion sees the run finished.
    if (m_worker.thread)
        m_worker.thread->joinAfterCompletion();

    CloseDevice();
    m_byUiState = m_byUiStateSaved;

    // Start advanced Count before the run; a run whose last device did not succeed gives its code to
    // the next run again. The INI file held since Start is let go either way.
    QString rollingError;
    if (m_bRollingEnabled && !lParam)
        PutBackRollingCode(&rollingError);
    m_rollingSession.reset();

    Delay(kAfterRunMs);
    RefreshControls();
    addLogLine(lParam ? m_strSuccessMsg : m_strFailMsg);
    setFocus();
    m_bBusy = 0;

    // Count stays advanced: the user learns why the code was skipped.
    if (!rollingError.isEmpty())
        m_prompts->messageBox(this, rollingError, QStringLiteral("Error"), MB_OK);
    return 0;
}

void CKV8F6130_ISPDlg::CloseDevice()
{
    KRV_Close_HID();
}

