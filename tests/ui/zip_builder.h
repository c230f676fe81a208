#pragma once

#include <QByteArray>

#include <vector>

// Small zip archives made at test time with minizip's own writer.
struct ZipEntry {
    QByteArray name;  // stored as given: '\' or '/' separators, ".." and all
    QByteArray data;
    bool deflate = true;
    // With rawSize set, data is already a raw deflate stream of that many bytes with that CRC-32, so
    // that many entries can share one large stream cheaply.
    qint64 rawSize = -1;
    quint32 rawCrc = 0;
};

// A raw deflate stream of `size` zero bytes.
QByteArray DeflatedZeros(qint64 size);

// The archive's bytes; empty when minizip failed.
QByteArray MakeZip(const std::vector<ZipEntry>& entries);
