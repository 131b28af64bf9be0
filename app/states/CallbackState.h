#pragma once

#include "states/ScreenKey.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class MainPageNotifier;
class PageFrame;
class SnackBar;

// Base of every flow screen: the footer calls onNextClick/onPrevClick of the
// screen registered under its page's key.
class CallbackState : public QWidget {
    Q_OBJECT
public:
    explicit CallbackState(const ScreenKey& key, QWidget* parent = nullptr);
    ~CallbackState() override;

    virtual void onNextClick() = 0;
    virtual void onPrevClick() = 0;

    const ScreenKey& screenKey() const { return key_; }

    // The input that takes the keyboard focus when the screen shows, if any.
    virtual QWidget* firstInput() const { return nullptr; }

protected:
    // The shared UI state of the window this screen is shown in, looked up once.
    MainPageNotifier& pageNotifier();

    // Called once, after the screen's first frame has been drawn.
    virtual void onFirstFrame() {}

    // True while this screen's page is on the navigation stack.
    bool isMounted() const;

    // Pushes a page above this screen's page; onClosed runs when that page is
    // closed, and not at all if this screen is gone by then.
    void pushPage(PageFrame* page, std::function<void()> onClosed = {});
    // Closes this screen's page, returning to the page below.
    void closePage();
    // Shows the snack bar on this screen's page; dropped when the page is gone.
    void showSnack(SnackBar* snack);

    void showEvent(QShowEvent* event) override;

private:
    ScreenKey key_;
    QPointer<MainPageNotifier> notifier_;
    MainPageNotifier* detachedNotifier_ = nullptr;
    bool firstFrameScheduled_ = false;
};
