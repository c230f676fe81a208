#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

// A set of RCDATA resources registered at run time, as a build with KV_BUILTIN_DIR would carry
// them: the entries are compiled by rcc into a binary bundle and registered at ":/rcdata/<id>"
// until the bundle goes. One bundle at a time.
class RcDataBundle {
public:
    RcDataBundle() = default;
    ~RcDataBundle();
    RcDataBundle(const RcDataBundle&) = delete;
    RcDataBundle& operator=(const RcDataBundle&) = delete;

    void set(int id, const QByteArray& bytes) { m_entries[id] = bytes; }
    void setText(int id, const QString& text);  // UTF-16 LE without terminator
    testing::AssertionResult install();

private:
    QTemporaryDir m_dir;
    std::map<int, QByteArray> m_entries;
    QString m_rccPath;
    bool m_registered = false;
};
