#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdint>

// The DEVICE LIST: one row per device of the last search, named by its serial text, all ticked
// when it opens. OK returns the ticked rows as a bit mask; Enter closes it with IDOK without
// reading the ticks (mask 0).
class CDevice_List : public QDialog {
    Q_OBJECT
public:
    explicit CDevice_List(QWidget* pParent = nullptr);
    ~CDevice_List() override;

    // Builds the list afresh from the device table and runs the dialog; IDOK or IDCANCEL.
    int DoModal();
    bool OnInitDialog();
    void FillDeviceList();

    void OnBnClickedSelectAll();
    void OnBnClickedOk();
    void OnBnClickedCancel();

    void accept() override;  // IDOK
    void reject() override;  // IDCANCEL

    uint32_t m_dwSelectMask = 0;
    int m_nDeviceCount = 0;
    uint8_t m_bSelectAll = 0;

    QTreeWidget m_lstDevice;
    QPushButton m_btnOk;
    QPushButton m_btnCancel;
    QPushButton m_btnSelectAll;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
