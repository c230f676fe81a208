#include "isp_app.h"

#include "isp_dialog.h"
#include "user_environment.h"

#include <QApplication>
#include <QFileInfo>

CKV8F6130_ISPApp theApp;

CKV8F6130_ISPApp::CKV8F6130_ISPApp() = default;

CKV8F6130_ISPApp::~CKV8F6130_ISPApp() = default;

bool CKV8F6130_ISPApp::InitInstance()
{
    CKV8F6130_ISPDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

QString CKV8F6130_ISPApp::ApplicationName()
{
    // Only the last extension is taken off: "isp.tool.bin" names the application "isp.tool".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

int RunIspApplication(int argc, char** argv)
{
    // Before Qt reads them: under `sudo -E` its settings and caches would go to the caller's home.
    UseOwnFolders();
    QApplication app(argc, argv);
    theApp.InitInstance();
    return 0;
}
