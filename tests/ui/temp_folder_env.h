#pragma once

#include <QString>
#include <QTemporaryDir>

// Window tests never touch the user's own temporary folder: every program that links
// temp_folder_env.cpp points the folder at a private one for its whole run.

// Points the temporary folder at a new empty folder of its own while it lives; then back to the
// program's private folder.
class ScopedTempFolder {
public:
    ScopedTempFolder();
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }  // without a trailing '/'
    // A file below the folder, '/'-separated.
    QString filePath(const QString& relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// The program's private temporary folder.
QString ProgramTempFolder();
