/*
 * Builds the About box by hand in dialog units: icon, version and notice labels, and an OK button.
 * accept and reject map to IDOK and IDCANCEL, so DoModal returns those codes.
 */
#include "about_dlg.h"

#include "dialog_units.h"
#include "resource.h"
#include "run_window.h"

#include <QIcon>

CAboutDlg::CAboutDlg(QWidget* owner)
    : QDialog(owner)
    , m_icon(new QLabel(this))
    , m_version(new QLabel(QStringLiteral("KV8F6130_ISP Version 1.0"), this))
    , m_notice(new QLabel(QStringLiteral("Copyright (C) Korva"), this))
    , m_ok(new QPushButton(QStringLiteral("OK"), this))
{
    // Template 100, MS Sans Serif 8: 235 x 55 units.
    const DialogUnits& du = kSansSerif8Units;
    setWindowTitle(QStringLiteral("About Korva USB MCU ISP Tool for ICE only"));
    setFixedSize(du.size(235, 55));
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    // An icon static shows the icon at its own size from the rectangle's corner.
    m_icon->setObjectName(QStringLiteral("IDR_MAINFRAME"));
    m_icon->setPixmap(QIcon(QStringLiteral(":/icons/mainframe.png")).pixmap(32, 32));
    m_icon->setGeometry(QRect(du.rect(11, 17, 20, 20).topLeft(), QSize(32, 32)));
    m_version->setObjectName(QStringLiteral("IDC_ABOUT_VERSION"));
    m_version->setTextFormat(Qt::PlainText);
    m_version->setGeometry(du.rect(40, 14, 119, 8));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setGeometry(du.rect(40, 29, 119, 8));
    m_ok->setObjectName(QStringLiteral("IDOK"));
    m_ok->setGeometry(du.rect(178, 7, 50, 14));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CAboutDlg::accept);
}

CAboutDlg::~CAboutDlg() = default;

int CAboutDlg::DoModal()
{
    // OnInitDialog runs before exec, so the version label is already blank when the box first
    // shows.
    OnInitDialog();
    return exec();
}

bool CAboutDlg::OnInitDialog()
{
    // Clears the text set in the constructor; the label keeps its place but shows nothing.
    m_version->setText(QString());
    m_ok->setFocus();
    return true;
}

void CAboutDlg::accept()
{
    done(IDOK);
}

void CAboutDlg::reject()
{
    // Escape and the close button end here, so they return IDCANCEL.
    done(IDCANCEL);
}
