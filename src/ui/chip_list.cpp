#include "chip_list.h"

#include "dialog_units.h"
#include "resource.h"
#include "run_window.h"

#include <QMouseEvent>

const QString Chip_List::kChipNames[kRowCount] = {
    QStringLiteral("KV8F6131 "),   QStringLiteral("KV8F61311 "),  QStringLiteral("KV8F61321 "),
    QStringLiteral("KV8F6133 "),   QStringLiteral("KV8F61331 "),  QStringLiteral("KV8F6135 "),
    QStringLiteral("KV8F6151 "),   QStringLiteral("KV8F61521 "),  QStringLiteral("KV8F6157 "),
    QStringLiteral("KV8F6163 "),   QStringLiteral("KV8F61631 "),  QStringLiteral("KV8F6168 "),
    QStringLiteral("KV8F6131B "),  QStringLiteral("KV8F61311B "), QStringLiteral("KV8F61321B "),
    QStringLiteral("KV8F6133B "),  QStringLiteral("KV8F61331B "), QStringLiteral("KV8F6135B "),
    QStringLiteral("KV8F6151B "),  QStringLiteral("KV8F61511B "), QStringLiteral("KV8F61521B "),
    QStringLiteral("KV8F6157B "),  QStringLiteral("KV8F6150C "),  QStringLiteral("KV8F6147D "),
    QStringLiteral("KV32F73x "),   QStringLiteral("KV32F72x "),   QStringLiteral("KV32F71x "),
    QStringLiteral("KV8F61R48B "), QStringLiteral("KV8F61R44B "), QStringLiteral("KV8F61R43B "),
    QStringLiteral("KV8F61R47B "),
};

Chip_List::Chip_List(QWidget* pParent)
    : QDialog(pParent)
    , m_btnOK(QStringLiteral("OK"), this)
    , m_lstChip(this)
    , m_btnCancel(QStringLiteral("Cancel"), this)
{
    // Template 129, "System" 10: 206 x 113 units.
    const DialogUnits& du = kSystemFontUnits;
    setWindowTitle(QStringLiteral("CHIP LIST"));
    setFixedSize(du.size(206, 113));
    QFont systemFont = font();
    systemFont.setPixelSize(13);
    systemFont.setBold(true);
    setFont(systemFont);

    m_btnOK.setObjectName(QStringLiteral("IDOK"));
    m_btnOK.setGeometry(du.rect(19, 91, 50, 14));
    m_btnOK.setDefault(true);
    m_btnCancel.setObjectName(QStringLiteral("IDCANCEL"));
    m_btnCancel.setGeometry(du.rect(115, 91, 50, 14));
    m_lstChip.setObjectName(QStringLiteral("IDC_LIST"));
    m_lstChip.setGeometry(du.rect(7, 7, 192, 79));
    // List mode: names run down the columns, the list scrolls sideways.
    m_lstChip.setViewMode(QListView::ListMode);
    m_lstChip.setFlow(QListView::TopToBottom);
    m_lstChip.setWrapping(true);
    m_lstChip.setResizeMode(QListView::Adjust);
    m_lstChip.setSelectionMode(QAbstractItemView::SingleSelection);
    m_lstChip.setAccessibleName(QStringLiteral("Chip models"));  // for screen readers: no caption names it
    m_lstChip.viewport()->installEventFilter(this);
    setTabOrder(&m_btnOK, &m_btnCancel);
    setTabOrder(&m_btnCancel, &m_lstChip);

    connect(&m_btnOK, &QPushButton::clicked, this, &Chip_List::accept);
    connect(&m_btnCancel, &QPushButton::clicked, this, &Chip_List::reject);
}

Chip_List::~Chip_List()
{
    // The list goes before this dialog does; its viewport must not call back into a half-gone list.
    m_lstChip.viewport()->removeEventFilter(this);
}

int Chip_List::DoModal()
{
    OnInitDialog();
    return exec();
}

bool Chip_List::OnInitDialog()
{
    m_btnOK.setEnabled(false);
    m_lstChip.clear();
    // The focus mark moves without scrolling: the list opens at its first row.
    m_lstChip.setAutoScroll(false);
    for (int row = 0; row < kRowCount; ++row) {
        m_lstChip.addItem(kChipNames[row]);
        // Rows from 8 on take the focus mark as they go in, so it ends on the last row.
        if (row >= 8)
            m_lstChip.setCurrentRow(row, QItemSelectionModel::NoUpdate);
    }
    m_lstChip.clearSelection();
    m_lstChip.setAutoScroll(true);
    m_lstChip.setFocus();
    return true;
}

void Chip_List::OnClickList()
{
    const QList<QListWidgetItem*> selected = m_lstChip.selectedItems();
    if (selected.isEmpty())
        return;
    m_strChip = selected.first()->text();
    m_btnOK.setEnabled(true);
}

void Chip_List::OnDblclkList()
{
    OnClickList();
    accept();
}

void Chip_List::accept()
{
    done(IDOK);
}

void Chip_List::reject()
{
    done(IDCANCEL);
}

bool Chip_List::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lstChip.viewport()
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick)
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The press has already moved the selection onto a row under the pointer. A click on
        // empty space leaves no row selected, though the list drops a row chosen by keyboard only
        // after this filter has seen the click.
        if (!m_lstChip.indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid())
            m_lstChip.clearSelection();
        if (event->type() == QEvent::MouseButtonRelease) {
            OnClickList();
        } else {
            OnDblclkList();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
