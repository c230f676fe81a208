// System menu, keyboard, dragging and the end of the main dialog.
#include "isp_dialog.h"

#include "about_dlg.h"
#include "resource.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

void CKV8F6130_ISPDlg::OnSysCommand(unsigned nID, intptr_t lParam)
{
    Q_UNUSED(lParam);
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
        return;
    }
    switch (nID & 0xFFF0) {
    case SC_CLOSE:
        close();
        break;
    default:
        break;
    }
}

void CKV8F6130_ISPDlg::showSystemMenu(const QPoint& globalPos)
{
    if (m_sysMenu)
        m_sysMenu->popup(globalPos);
}

bool CKV8F6130_ISPDlg::PreTranslateMessage(QKeyEvent* event)
{
    // Keys pressed with Alt are the system's (Alt+F4, Alt+Space, mnemonics), not ours.
    if (event->type() != QEvent::KeyPress || (event->modifiers() & Qt::AltModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_btnStart.isEnabled())
            OnBnClickedStart();
        return true;
    case Qt::Key_Escape:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

bool CKV8F6130_ISPDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::AltModifier) {
            if (key->key() == Qt::Key_Space) {
                showSystemMenu(mapToGlobal(QPoint(0, 0)));
                return true;
            }
            if (key->key() == Qt::Key_F4) {
                OnSysCommand(SC_CLOSE);
                return true;
            }
        }
        if (PreTranslateMessage(key))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

int CKV8F6130_ISPDlg::OnNcHitTest(const QPoint& point) const
{
    Q_UNUSED(point);
    return HTCAPTION;
}

bool CKV8F6130_ISPDlg::isOwnSurface(const QPoint& point) const
{
    // Static texts take no mouse input, so they are not found here: a control beneath one keeps
    // the pointer, and where there is none the pointer is on the dialog's own surface.
    return !childAt(point);
}

void CKV8F6130_ISPDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton && isOwnSurface(point) && OnNcHitTest(point) == HTCAPTION) {
        // The window manager moves the window where it can; otherwise we follow the pointer.
        if (QWindow* window = windowHandle(); window && window->startSystemMove()) {
            event->accept();
            return;
        }
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CKV8F6130_ISPDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CKV8F6130_ISPDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void CKV8F6130_ISPDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click on the caption, which is the whole surface, opens the system menu.
    if (event->reason() == QContextMenuEvent::Mouse && !isOwnSurface(event->pos())) {
        event->ignore();
        return;
    }
    showSystemMenu(event->globalPos());
    event->accept();
}

void CKV8F6130_ISPDlg::OnBnClickedOk()
{
    OnOK();
}

void CKV8F6130_ISPDlg::OnOK()
{
    if (m_bBusy)
        return;
    UpdateData(true);
    done(IDOK);
}

void CKV8F6130_ISPDlg::OnCancel()
{
    done(IDCANCEL);
}

void CKV8F6130_ISPDlg::accept()
{
    OnOK();
}

void CKV8F6130_ISPDlg::reject()
{
    OnCancel();
}

void CKV8F6130_ISPDlg::done(int result)
{
    // The worker still uses the window, its controls and the device: the dialog stays.
    if (m_bBusy)
        return;
    QDialog::done(result);
}
