#pragma once
// Small file helpers for tests: write bytes (creating the folder), read
// bytes, and write a manifest of the script store as plain JSON.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include "app/persistence/storage_paths.h"
#include "app/utils/json_bridge.h"

namespace tarvo::testing {

inline void write_test_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

inline QByteArray read_test_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void write_test_manifest(const QString& doc_id, const QByteArray& data) {
    write_test_file(persistence::get_script_manifest_path(doc_id), data);
}

inline void write_test_manifest(const QString& doc_id, const utils::Json& body) {
    write_test_manifest(doc_id, QByteArray::fromStdString(body.dump()));
}

}  // namespace tarvo::testing
