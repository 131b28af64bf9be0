#pragma once

#include "footer/FooterWidget.h"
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

// The window of the application at its own size, with a first page showing a
// Screen, shown.
template <typename Screen>
struct ShownWindow {
    ShownWindow()
        : navigator(std::make_unique<PageNavigator>())
    {
        navigator->setFixedSize(DefaultPage::fullSize);
        firstScreen = new Screen(firstKey);
        navigator->push(new DefaultPage(firstScreen, firstKey));
        navigator->show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(navigator.get());
    }

    DefaultPage* page() const { return navigator->topPage(); }
    FooterWidget* footer() const { return page()->template findChild<FooterWidget*>(); }
    // The screen on top, when it is a Top.
    template <typename Top>
    Top* top() const { return qobject_cast<Top*>(page()->screen()); }

    ScreenKey firstKey = ScreenKey::create();
    Screen* firstScreen = nullptr;
    std::unique_ptr<PageNavigator> navigator;
};

using FrameWindow = ShownWindow<CountingScreen>;

// Clicks through the window, so that whatever is on top at that point gets the
// click, as with a real pointer.
inline void clickThroughWindow(QWidget* target)
{
    QWidget* window = target->window();
    const QPoint point = target->mapTo(window, target->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
}
