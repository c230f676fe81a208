#include "isp_app.h"

#include <QApplication>
#include <QDialog>

int RunIspApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(600, 408);
    dialog.exec();
    return 0;
}
