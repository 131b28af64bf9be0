#pragma once

// QtTest's checks (QVERIFY, QCOMPARE, QTRY_...) report a failure to QtTest's
// own runner, which these GoogleTest programs do not run: a check that failed
// only returned from the test, which then passed. Every file of the test
// programs sees the definitions below instead (the build includes this
// header first, see CMakeLists.txt): the QTRY_ forms wait as before,
// handling events, and any check that does not hold fails the test.
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

// QTRY_ with an operator, or anything else not defined below, no longer
// compiles: add it here first.
#undef QVERIFY
#undef QVERIFY2
#undef QCOMPARE
#undef QTRY_VERIFY
#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY2
#undef QTRY_VERIFY2_WITH_TIMEOUT
#undef QTRY_COMPARE
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE_EQ
#undef QTRY_COMPARE_EQ_WITH_TIMEOUT
#undef QTRY_COMPARE_NE
#undef QTRY_COMPARE_NE_WITH_TIMEOUT
#undef QTRY_COMPARE_LT
#undef QTRY_COMPARE_LT_WITH_TIMEOUT
#undef QTRY_COMPARE_LE
#undef QTRY_COMPARE_LE_WITH_TIMEOUT
#undef QTRY_COMPARE_GT
#undef QTRY_COMPARE_GT_WITH_TIMEOUT
#undef QTRY_COMPARE_GE
#undef QTRY_COMPARE_GE_WITH_TIMEOUT

#define QVERIFY(expr) ASSERT_TRUE(expr)
#define QVERIFY2(expr, message) ASSERT_TRUE(expr) << (message)
#define QCOMPARE(actual, expected) ASSERT_EQ(actual, expected)

#define QTRY_VERIFY2_WITH_TIMEOUT(expr, message, timeout)                                                  \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, timeout))               \
        << "not within " << (timeout) << " ms: " #expr " " << (message)
#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout) QTRY_VERIFY2_WITH_TIMEOUT(expr, "", timeout)
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 5000)
#define QTRY_VERIFY2(expr, message) QTRY_VERIFY2_WITH_TIMEOUT(expr, message, 5000)

#define QTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                               \
    do {                                                                                                    \
        static_cast<void>(QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, timeout));     \
        ASSERT_EQ(actual, expected) << "within " << (timeout) << " ms";                                     \
    } while (false)
#define QTRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)

// Qt's texts in failure messages as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '{';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        *out << (i ? ", " : "");
        PrintTo(texts[i], out);
    }
    *out << '}';
}
