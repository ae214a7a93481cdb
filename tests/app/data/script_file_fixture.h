/*
 * Gives each test that derives from it a temporary folder of its own, removed together with the
 * fixture. Tests write bytes under a short name, get the full path back and read results with the
 * static helper; contents of .qivs files passing through either way are also handed to
 * fuzz_seeds::keep.
 */
#pragma once
// A temporary folder for script file tests, with small write/read helpers.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/fuzz_seeds.h"

class ScriptFileFixture : public ::testing::Test {
protected:
    QString path(const QString& name) const { return _dir.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // can't be used in a function that returns a path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        if (name.endsWith(QStringLiteral(".qivs"))) fuzz_seeds::keep("qivs", bytes.toStdString());
        return path(name);
    }
    static QByteArray read(const QString& file_path) {
        QFile file(file_path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (file_path.endsWith(QStringLiteral(".qivs"))) fuzz_seeds::keep("qivs", bytes.toStdString());
        return bytes;
    }
    QTemporaryDir _dir;
};
