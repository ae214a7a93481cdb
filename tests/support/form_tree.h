#pragma once
// Checks on a built widget tree: every object name is carried by exactly one
// object below the host, of the expected Qt class.
#include <QObject>
#include <QString>
#include <gtest/gtest.h>

#include <vector>

namespace tarvo::testing {

struct NamedObject {
    const char* name;
    const char* qt_class;
};

inline void expect_named_objects(const QObject* host, const std::vector<NamedObject>& expected) {
    for (const NamedObject& row : expected) {
        const auto found = host->findChildren<QObject*>(QString::fromLatin1(row.name));
        ASSERT_EQ(found.size(), 1) << row.name;
        EXPECT_STREQ(found.front()->metaObject()->className(), row.qt_class) << row.name;
    }
}

}  // namespace tarvo::testing
