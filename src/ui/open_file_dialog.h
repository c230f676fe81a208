#pragma once

#include <QFileDialog>

// The open-file dialog. A name holding '*' or '?' confirmed in its name box (Enter) is a filter,
// as the system's dialog takes it: the list shows what it matches and the name box keeps it, the
// dialog stays open and no box comes up. A folder before the pattern is opened first. A name that
// exists is opened, whatever it holds.
class OpenFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit OpenFileDialog(QWidget* parent = nullptr);

public slots:
    void accept() override;
};
