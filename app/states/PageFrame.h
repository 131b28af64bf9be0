#pragma once

#include <QWidget>

#include <functional>

class MainPageNotifier;
class SnackBar;

// What a screen asks of the page it is shown in: the page frame implements
// it, so the screens' states need not know the frame or the window's stack.
class PageFrame : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The page that contains the widget, or nullptr.
    static PageFrame* of(const QWidget* widget);

    // True while the page is on the window's page stack.
    virtual bool isMounted() const = 0;
    // The window's shared UI state, or nullptr while the page is in no window.
    virtual MainPageNotifier* sharedState() const = 0;
    // Takes ownership of the page and shows it above this one; onClosed runs
    // after it has been closed. Without a window the page is dropped.
    virtual void pushAbove(PageFrame* page, std::function<void()> onClosed) = 0;
    // Closes this page, returning to the one below.
    virtual void closePage() = 0;
    // Replaces the snack bar shown on this page, if any.
    virtual void showSnack(SnackBar* snack) = 0;
    // Puts the keyboard focus where the user starts on the page; called once
    // the screen has drawn its first frame.
    virtual void focusFirstInput() = 0;
};
