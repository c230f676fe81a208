#include "guarded_path.h"
#include "unzipper.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

// Archives are outside input: whatever they hold, every file they unpack stays in the target folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    if (const auto path = Unzipper::EntryPath(QString::fromLatin1(bytes))) {
        for (qsizetype i = 0; i < path->size(); ++i) {
            const QString& part = path->at(i);
            const bool last = i + 1 == path->size();
            if ((part.isEmpty() && !last) || part == QLatin1String(".") || part == QLatin1String("..")
                || part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\\')))
                __builtin_trap();
        }
    }

    static QTemporaryDir root;
    const QString target = root.path() + QStringLiteral("/t");
    QDir().mkpath(target);
    Unzipper zip;
    if (zip.OpenZip(bytes)) {
        zip.UnzipTo(OpenFolder(target));
        zip.CloseZip();
    }
    // Nothing may land beside the target folder.
    if (QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() != 1)
        __builtin_trap();
    QDir(target).removeRecursively();
    return 0;
}
