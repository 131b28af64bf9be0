#pragma once

#include "pages/DefaultPage.h"
#include "pages/PageNavigator.h"
#include "states/CallbackState.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// A flow screen that counts the footer's calls and holds one text field, so a
// test can see whether a page kept below keeps its state.
class CountingScreen : public CallbackState {
public:
    explicit CountingScreen(const ScreenKey& key)
        : CallbackState(key)
        , field(new QLineEdit(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(field);
        layout->addStretch();
    }

    void onNextClick() override { ++nextClicks; }
    void onPrevClick() override { ++prevClicks; }

    using CallbackState::closePage;
    using CallbackState::isMounted;
    using CallbackState::pageNotifier;
    using CallbackState::pushPage;

    QLineEdit* field;
    int nextClicks = 0;
    int prevClicks = 0;
};

// The window of the application: a navigator with a first page, shown.
struct FrameWindow {
    FrameWindow()
        : navigator(std::make_unique<PageNavigator>())
    {
        navigator->setFixedSize(DefaultPage::bannerWidth + DefaultPage::contentWidth, DefaultPage::pageHeight);
        firstScreen = new CountingScreen(firstKey);
        navigator->push(new DefaultPage(firstScreen, firstKey));
        navigator->show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(navigator.get());
    }

    ScreenKey firstKey = ScreenKey::create();
    CountingScreen* firstScreen = nullptr;
    std::unique_ptr<PageNavigator> navigator;
};

// Clicks through the window, so that whatever is on top at that point gets the
// click, as with a real pointer.
inline void clickThroughWindow(QWidget* target)
{
    QWidget* window = target->window();
    const QPoint point = target->mapTo(window, target->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
}
