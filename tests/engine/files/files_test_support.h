/*
 * Gives each file test its own temporary folder, with helpers to join names into it, write and
 * read files, and locate shared fixture files. PrintTo makes gtest show QString values as quoted
 * text.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// A fresh folder per test, for the files that a test writes.
class FilesTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        // A failed open is recorded as a non-fatal failure. The path is still returned, and
        // nothing has been written to it.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }

    static QByteArray read(const QString& filePath)
    {
        QFile file(filePath);
        // A file that cannot be opened reads as an empty array, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The fixture folder comes from the KV_FILES_FIXTURE_DIR macro at compile time, not from the
    // temporary folder.
    static QString fixture(const QString& name) { return QStringLiteral(KV_FILES_FIXTURE_DIR "/") + name; }

    QTemporaryDir m_dir;
};
