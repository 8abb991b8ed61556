// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QString>
#include <QTest>

namespace fc::test {

/** ../shared/testdata beside the project; tests that need it QSKIP with a clear message where it is absent. */
inline QString sharedTestData()
{
    return QStringLiteral(FC_SHARED_TESTDATA);
}

inline bool hasSharedTestData()
{
    return QDir(sharedTestData()).exists();
}

/** tests/data of the project. */
inline QString testData(const QString& name = {})
{
    return QStringLiteral(FC_TEST_DATA) + (name.isEmpty() ? QString() : "/" + name);
}

} // namespace fc::test

#define FC_REQUIRE_SHARED_TESTDATA()                                                                                   \
    do {                                                                                                               \
        if (!fc::test::hasSharedTestData())                                                                            \
            QSKIP("../shared/testdata is absent beside the project root; conformance cases skipped");                  \
    } while (false)
