/*
 * Compiles the entries set on a bundle into a Qt resource and registers it. setText and set fill a
 * map from id to bytes. install writes each entry to a file named by its id in a temporary folder,
 * lists those files in a .qrc under the /rcdata prefix with the id as alias, runs rcc to build a
 * binary bundle, and registers that bundle. The destructor unregisters the bundle only when
 * install got as far as registering it. Entries set after install are not in the registered
 * bundle, because rcc compiled the map as it stood then.
 */
#include "rcdata_bundle.h"

#include <QFile>
#include <QProcess>
#include <QResource>

#include <QtEndian>

#ifndef KV_RCC_EXECUTABLE
#error "KV_RCC_EXECUTABLE names Qt's resource compiler"
#endif

// m_registered is set only by a successful registerResource, so a failed or never-run install
// leaves nothing here to unregister.
RcDataBundle::~RcDataBundle()
{
    if (m_registered)
        QResource::unregisterResource(m_rccPath);
}

void RcDataBundle::setText(int id, const QString& text)
{
    // Each UTF-16 code unit takes two bytes, low byte first, with no terminator; "AB" gives the
    // four bytes 41 00 42 00.
    QByteArray bytes(text.size() * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<char16_t>(text[i].unicode(), bytes.data() + 2 * i);
    m_entries[id] = bytes;
}

testing::AssertionResult RcDataBundle::install()
{
    if (!m_dir.isValid())
        return testing::AssertionFailure() << "no temporary folder";
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/rcdata\">\n");
    // std::map walks the ids in ascending order. Each entry's file name and alias are the decimal
    // id, so id 7 is read back at ":/rcdata/7".
    for (const auto& [id, bytes] : m_entries) {
        QFile file(m_dir.filePath(QString::number(id)));
        // A short write counts as a failure, so a bundle is never built from a truncated entry.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return testing::AssertionFailure() << "cannot write " << file.fileName().toStdString();
        qrc += QStringLiteral("<file alias=\"%1\">%1</file>\n").arg(id);
    }
    qrc += QStringLiteral("</qresource></RCC>\n");
    QFile qrcFile(m_dir.filePath(QStringLiteral("bundle.qrc")));
    if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc.toUtf8()) < 0)
        return testing::AssertionFailure() << "cannot write the .qrc file";
    qrcFile.close();

    m_rccPath = m_dir.filePath(QStringLiteral("bundle.rcc"));
    QProcess rcc;
    rcc.setWorkingDirectory(m_dir.path());
    rcc.start(QStringLiteral(KV_RCC_EXECUTABLE),
              {QStringLiteral("--binary"), QStringLiteral("--no-compress"), QStringLiteral("-o"), m_rccPath, qrcFile.fileName()});
    // A timeout, a crash or any nonzero exit fails install and reports rcc's error output; the
    // bundle is then never registered.
    if (!rcc.waitForFinished(30000) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0)
        return testing::AssertionFailure() << "rcc failed: " << rcc.readAllStandardError().toStdString();
    if (!QResource::registerResource(m_rccPath))
        return testing::AssertionFailure() << "the bundle did not register";
    m_registered = true;
    return testing::AssertionSuccess();
}
