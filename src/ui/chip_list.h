#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QString>

// The CHIP LIST: the user picks the chip model by name. Only a click or a double click picks; a
// row chosen with the keyboard alone is not taken. The pick (with its trailing blank) is kept
// between openings.
class Chip_List : public QDialog {
    Q_OBJECT
public:
    explicit Chip_List(QWidget* pParent = nullptr);
    ~Chip_List() override;

    // The names offered, each with exactly one trailing blank, in row order.
    static constexpr int kRowCount = 31;
    static const QString kChipNames[kRowCount];

    // Builds the list afresh and runs the dialog; IDOK or IDCANCEL.
    int DoModal();
    bool OnInitDialog();

    void OnClickList();    // a click anywhere in the list
    void OnDblclkList();   // a double click anywhere in the list

    void accept() override;  // IDOK
    void reject() override;  // IDCANCEL

    QString m_strChip;
    QPushButton m_btnOK;
    QListWidget m_lstChip;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPushButton m_btnCancel;
};
