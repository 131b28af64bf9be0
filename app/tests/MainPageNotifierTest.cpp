/*
 * Checks that each setter of MainPageNotifier writes all of its fields before it emits changed,
 * and emits it exactly once. It also checks how setFooterElements and setValues treat the fields
 * they are not given. The first test runs four setters from one table, with a slot that counts
 * emissions and reads the getters from inside the slot. The other two tests first build a
 * non-default state, then call one setter and compare every getter.
 */
#include "notifiers/MainPageNotifier.h"
#include "widgets/AppIcons.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

TEST(MainPageNotifierTest, EverySetterNotifiesOnceAfterItsFieldsAreSet)
{
    // One row per setter: set makes the call, and isSet says whether the notifier already reads
    // the new values, so calling isSet inside the changed slot proves the fields were written
    // before the signal.
    struct Case {
        const char* name;
        std::function<void(MainPageNotifier&)> set;
        std::function<bool(const MainPageNotifier&)> isSet;
    };
    const Case cases[] = {
        {"setFooterElements", [](auto& n) { n.setFooterElements(false, std::nullopt, QStringLiteral("Instalar")); },
         [](const auto& n) { return n.enableBack() == TriState(false) && !n.enableNext() && n.nextLabel() == "Instalar"; }},
        {"setValues", [](auto& n) { n.setValues(false, std::nullopt, {.enableFinish = true, .showLogoIcon = false}); },
         [](const auto& n) { return n.enableNext() == TriState(false) && n.enableFinish() == TriState(true) && !n.showLogoIcon(); }},
        {"setShowLogoIcon", [](auto& n) { n.setShowLogoIcon(false); }, [](const auto& n) { return !n.showLogoIcon(); }},
        {"setShowProgressIndicator", [](auto& n) { n.setShowProgressIndicator(true, QStringLiteral("Aguarde")); },
         [](const auto& n) { return n.showProgressIndicator() && n.progressMessage() == "Aguarde"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh notifier for each row, so each row counts only its own emissions and no earlier
        // row's state can make isSet pass.
        MainPageNotifier notifier;
        int notifications = 0;
        bool setBeforeNotified = false;
        QObject::connect(&notifier, &MainPageNotifier::changed, [&] {
            ++notifications;
            // Overwritten on every emission, so after several emissions it shows only the last
            // one; the count check catches that case.
            setBeforeNotified = c.isSet(notifier);
        });
        c.set(notifier);
        EXPECT_EQ(notifications, 1);
        EXPECT_TRUE(setBeforeNotified);
    }
}

TEST(MainPageNotifierTest, FooterElementsWithoutALabelKeepTheLabelSetBefore)
{
    MainPageNotifier notifier;
    // Sets a non-default label, hides the logo and shows the overlay, so the next call can be seen
    // leaving them unchanged.
    notifier.setValues(true, true, {.nextLabel = QStringLiteral("Instalar"), .showLogoIcon = false});
    notifier.setShowProgressIndicator(true, QStringLiteral("Gerando"));

    // No label argument is passed, and the checks below show the earlier label survives instead of
    // being reset.
    notifier.setFooterElements(std::nullopt, false);

    EXPECT_EQ(notifier.nextLabel(), QStringLiteral("Instalar"));
    // A back value of nullopt is stored as nullopt, not turned into a default.
    EXPECT_EQ(notifier.enableBack(), std::nullopt);
    EXPECT_EQ(notifier.enableNext(), TriState(false));
    // The fields it does not take stay as they were.
    EXPECT_TRUE(notifier.showProgressIndicator());
    EXPECT_EQ(notifier.progressMessage(), QStringLiteral("Gerando"));
    EXPECT_FALSE(notifier.showLogoIcon());
}

TEST(MainPageNotifierTest, SetValuesHidesTheOverlayAndResetsWhatItIsNotGiven)
{
    MainPageNotifier notifier;
    const QIcon icon = AppIcons::close(Qt::white);
    // Every optional field gets a non-default value, so each reset below is visible.
    notifier.setValues(true, true,
                       {.enableFinish = true, .nextIcon = icon, .nextLabel = QStringLiteral("Instalar"), .showLogoIcon = false});
    notifier.setShowProgressIndicator(true, QStringLiteral("Instalando"));

    // Unlike setFooterElements, this resets every field it is not given: no icon, the default next
    // label, the logo shown and finish unset.
    notifier.setValues(std::nullopt, false);

    // The overlay and its message are cleared too, although setValues takes no progress argument.
    EXPECT_FALSE(notifier.showProgressIndicator());
    EXPECT_EQ(notifier.progressMessage(), QString());
    EXPECT_EQ(notifier.enableNext(), std::nullopt);
    EXPECT_EQ(notifier.enableBack(), TriState(false));
    EXPECT_EQ(notifier.enableFinish(), std::nullopt);
    EXPECT_TRUE(notifier.nextIcon().isNull());
    EXPECT_EQ(notifier.nextLabel(), QStringLiteral("Próximo"));
    EXPECT_TRUE(notifier.showLogoIcon());
}
