#pragma once

#include <QByteArray>

#include <vector>

// Small zip archives made at test time with minizip's own writer.
struct ZipEntry {
    QByteArray name;  // stored as given: '\' or '/' separators, ".." and all
    QByteArray data;
    bool deflate = true;
};

// The archive's bytes; empty when minizip failed.
QByteArray MakeZip(const std::vector<ZipEntry>& entries);
