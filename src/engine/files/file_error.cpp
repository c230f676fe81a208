/*
 * Turns an errno value or one of the files layer's negative reasons into text, and fills a
 * caller's optional message: Fail builds "what: reason" and hands it to FailWith, while
 * PrefixError puts context before a message already set.
 */
#include "file_error.h"

#include <cstring>

QString ErrorText(int error)
{
    // Only the listed negative codes get fixed text; every other value, positive or not, goes to
    // strerror in the local 8-bit encoding.
    switch (error) {
    case kNotRegular:
        return QStringLiteral("Not a regular file");
    case kForeignLink:
        return QStringLiteral("a symbolic link that another user owns is not followed");
    case kTooLarge:
        return QStringLiteral("File too large");
    case kChanged:
        return QStringLiteral("changed while it was being updated");
    case kUntrusted:
        return QStringLiteral("another user's file in a folder that others may write is not used");
    case kLocked:
        return QStringLiteral("another process keeps it locked");
    case kReadOnly:
        return QStringLiteral("the file is read-only");
    case kLinked:
        return QStringLiteral("a file with more than one link in a folder that others may write is not used");
    case kTooManyNames:
        return QStringLiteral("too many names to look at");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

bool Fail(QString* why, const QString& what, int error)
{
    return FailWith(why, what + QStringLiteral(": ") + ErrorText(error));
}

bool FailWith(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

void PrefixError(QString* why, const QString& context)
{
    // Each call puts its context in front, so the last caller's comes first, e.g. "load: write x:
    // File too large".
    if (why)
        *why = context + QStringLiteral(": ") + *why;
}
