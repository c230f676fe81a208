#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

// The About box: icon, caption, the maker's notice and OK. Its version line is blanked when it
// opens.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* owner = nullptr);
    ~CAboutDlg() override;

    int DoModal();  // IDOK or IDCANCEL
    bool OnInitDialog();

    void accept() override;
    void reject() override;

    QLabel* versionLine() const { return m_version; }

private:
    QLabel* m_icon;
    QLabel* m_version;
    QLabel* m_notice;
    QPushButton* m_ok;
};
