/*
 * Fills a checkable one-column tree with one row per device the access layer reports, each named
 * by its serial text. On OK the ticks become a bit mask. Select All toggles between ticking and
 * clearing every row. The mask and count are public, so the caller reads them after DoModal
 * returns.
 */
#include "device_list.h"

#include "dialog_units.h"
#include "krv_hid.h"
#include "resource.h"
#include "run_window.h"

#include <QHeaderView>
#include <QKeyEvent>

CDevice_List::CDevice_List(QWidget* pParent)
    : QDialog(pParent)
    , m_lstDevice(this)
    , m_btnOk(QStringLiteral("OK"), this)
    , m_btnCancel(QStringLiteral("Cancel"), this)
    , m_btnSelectAll(QStringLiteral("Select All"), this)
{
    // Template 103, "System" 10: 212 x 154 units.
    const DialogUnits& du = kSystemFontUnits;
    setWindowTitle(QStringLiteral("DEVICE LIST"));
    setFixedSize(du.size(212, 154));
    QFont systemFont = font();
    systemFont.setPixelSize(13);
    systemFont.setBold(true);
    setFont(systemFont);

    m_lstDevice.setObjectName(QStringLiteral("IDC_LIST"));
    m_lstDevice.setGeometry(du.rect(8, 8, 197, 119));
    m_lstDevice.setRootIsDecorated(false);
    m_lstDevice.setColumnCount(1);
    m_lstDevice.header()->setStretchLastSection(false);
    m_lstDevice.setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lstDevice.setAccessibleName(QStringLiteral("Devices"));  // for screen readers: no caption names it
    m_btnOk.setObjectName(QStringLiteral("IDC_DEVICE_OK"));
    m_btnOk.setGeometry(du.rect(9, 133, 50, 14));
    m_btnCancel.setObjectName(QStringLiteral("IDC_DEVICE_CANCEL"));
    m_btnCancel.setGeometry(du.rect(154, 133, 50, 14));
    m_btnSelectAll.setObjectName(QStringLiteral("IDC_SELECT_ALL"));
    m_btnSelectAll.setGeometry(du.rect(82, 133, 50, 14));
    // None of the buttons is the default one, not even while it has the focus.
    for (QPushButton* button : {&m_btnOk, &m_btnCancel, &m_btnSelectAll})
        button->setAutoDefault(false);
    setTabOrder(&m_lstDevice, &m_btnOk);
    setTabOrder(&m_btnOk, &m_btnCancel);
    setTabOrder(&m_btnCancel, &m_btnSelectAll);

    connect(&m_btnSelectAll, &QPushButton::clicked, this, &CDevice_List::OnBnClickedSelectAll);
    connect(&m_btnOk, &QPushButton::clicked, this, &CDevice_List::OnBnClickedOk);
    connect(&m_btnCancel, &QPushButton::clicked, this, &CDevice_List::OnBnClickedCancel);
}

CDevice_List::~CDevice_List() = default;

int CDevice_List::DoModal()
{
    OnInitDialog();
    return exec();
}

bool CDevice_List::OnInitDialog()
{
    // Set to 1 so the Select All call below ticks every row and leaves the next press clearing
    // them.
    m_bSelectAll = 1;
    FillDeviceList();
    OnBnClickedSelectAll();
    m_lstDevice.setFocus();
    return true;
}

void CDevice_List::FillDeviceList()
{
    // Zeroed on each opening, so a dialog closed without OK reports no devices.
    m_dwSelectMask = 0;
    m_nDeviceCount = KRV_Get_DeviceNum();
    m_lstDevice.clear();
    m_lstDevice.setHeaderLabels({QStringLiteral("Device Name")});
    m_lstDevice.headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    // The last section does not stretch, so the single column is sized to the list's inner width,
    // its frame taken off both sides.
    m_lstDevice.setColumnWidth(0, m_lstDevice.width() - 2 * m_lstDevice.frameWidth());
    for (int i = 0; i < m_nDeviceCount; ++i) {
        // The buffer is zeroed and at most KRV_TEXT_SIZE - 1 characters are read from it, so the
        // text has an end even when the serial fills the buffer.
        char serial[KRV_TEXT_SIZE] = {};
        KRV_Get_SerialNumber(i, serial);
        auto* item = new QTreeWidgetItem(&m_lstDevice);
        item->setText(0, QString::fromLocal8Bit(serial, qstrnlen(serial, KRV_TEXT_SIZE - 1)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
}

void CDevice_List::OnBnClickedSelectAll()
{
    const Qt::CheckState state = m_bSelectAll ? Qt::Checked : Qt::Unchecked;
    // The loop stops at the smaller of the recorded count and the rows actually present.
    for (int i = 0; i < m_nDeviceCount && i < m_lstDevice.topLevelItemCount(); ++i)
        m_lstDevice.topLevelItem(i)->setCheckState(0, state);
    // Flips the mode, so presses alternate between ticking all and clearing all.
    m_bSelectAll = !m_bSelectAll;
}

void CDevice_List::OnBnClickedOk()
{
    m_dwSelectMask = 0;
    for (int i = 0; i < m_nDeviceCount && i < m_lstDevice.topLevelItemCount(); ++i) {
        // Only rows 0 to 7 can enter the mask; a tick on the ninth or any later row is dropped.
        if (i <= 7 && m_lstDevice.topLevelItem(i)->checkState(0) == Qt::Checked)
            m_dwSelectMask |= 1u << i;
    }
    accept();
}

void CDevice_List::OnBnClickedCancel()
{
    reject();
}

void CDevice_List::accept()
{
    done(IDOK);
}

void CDevice_List::reject()
{
    done(IDCANCEL);
}

void CDevice_List::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the button that has the focus; elsewhere it is the dialog's own OK, which
    // reads no ticks.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & ~Qt::KeypadModifier)) {
        // Enter on a focused button, Select All included, runs that button's handler just as a
        // click would.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            accept();
        return;
    }
    // Other keys, Escape among them, keep the dialog's default handling, so Escape rejects with
    // IDCANCEL.
    QDialog::keyPressEvent(event);
}
