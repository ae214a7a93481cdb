/*
 * Checks the reported name and version, then drives the Qt font folder setup through the
 * QT_QPA_FONTDIR process variable. A folder that exists is left in place.
 */
#include "app/version/version.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvo::version;

TEST(VersionTest, Identity) {
    EXPECT_EQ(get_app_name(), "Tarvo");
    EXPECT_EQ(get_app_version(), "1.0.9");
}

TEST(VersionTest, FontFolderVariable) {
    const QByteArray old = qgetenv("QT_QPA_FONTDIR");
    QTemporaryDir dir;
    qputenv("QT_QPA_FONTDIR", dir.path().toUtf8());
    prepare_qt_environment();
    EXPECT_EQ(qgetenv("QT_QPA_FONTDIR"), dir.path().toUtf8());
    // A missing folder is replaced by the first existing candidate, if any.
    qputenv("QT_QPA_FONTDIR", "/no/such/folder");
    // Taken before the call, so the result is compared with a list it could not have influenced.
    const QStringList candidates = qt_font_dir_candidates();
    prepare_qt_environment();
    if (candidates.isEmpty()) {
        EXPECT_EQ(qgetenv("QT_QPA_FONTDIR"), QByteArray("/no/such/folder"));
    } else {
        EXPECT_EQ(QString::fromUtf8(qgetenv("QT_QPA_FONTDIR")), candidates.first());
    }
    qputenv("QT_QPA_FONTDIR", old);
}
