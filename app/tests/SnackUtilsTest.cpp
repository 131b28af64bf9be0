/*
 * Checks the snack bars that SnackUtils::createSnack builds: the message is kept as given, the
 * colours are either the given ones or the defaults when none are set, there is no action button
 * until setAction is called, and an action runs once, hides the bar and lets it be deleted.
 */
#include "widgets/SnackUtils.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

TEST(SnackUtilsTest, CreatesTheMessageInTheGivenOrDefaultColours)
{
    struct Case {
        SnackColors colors;
        QRgb background;
        QRgb text;
    };
    // An empty SnackColors must fall back to the default background and text colours; the second
    // case sets both, and both must come back unchanged.
    const Case cases[] = {
        {{}, 0xFFEEEEEE, 0xFF1D4F91},
        {{.backgroundColor = QColor::fromRgba(0xFFE4002B), .textColor = Qt::black}, 0xFFE4002B, 0xFF000000},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SnackBar> snack(SnackUtils::createSnack(QStringLiteral("Arquivo salvo em: /tmp/a b"), c.colors));
        EXPECT_EQ(snack->message(), QStringLiteral("Arquivo salvo em: /tmp/a b"));
        EXPECT_EQ(snack->backgroundColor().rgba(), c.background);
        EXPECT_EQ(snack->textColor().rgba(), c.text);
        EXPECT_EQ(snack->actionButton(), nullptr);
    }
}

TEST(SnackUtilsTest, TheActionRunsOnceAndClosesTheSnackBar)
{
    QPointer<SnackBar> snack = SnackUtils::createSnack(QStringLiteral("Arquivo salvo em: /tmp/x"));
    int runs = 0;
    snack->setAction(QStringLiteral("Copiar"), [&] { ++runs; });
    snack->show();
    ASSERT_NE(snack->actionButton(), nullptr);
    EXPECT_EQ(snack->actionButton()->text(), QStringLiteral("Copiar"));

    snack->actionButton()->click();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(snack->isVisible());
    // Deletion comes after hiding, once events run, so the QPointer is polled until it turns null.
    QTRY_VERIFY(snack.isNull());
}
