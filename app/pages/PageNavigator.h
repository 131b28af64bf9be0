#pragma once

#include <QMargins>
#include <QPointer>
#include <QStackedWidget>

#include <functional>
#include <vector>

class DefaultPage;
class MainPageNotifier;
class QScreen;

// Root of the view tree: provides the shared MainPageNotifier and holds the page
// stack. Only the top page is visible; the pages below stay alive with their state.
class PageNavigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageNavigator(QWidget* parent = nullptr);
    ~PageNavigator() override;

    // The navigator that contains the widget, or nullptr.
    static PageNavigator* of(const QWidget* widget);

    // Created on first use, lives as long as the navigator.
    MainPageNotifier& notifier();

    // Takes ownership, shows the page on top and mounts it. onClosed runs after
    // the page has been closed.
    void push(DefaultPage* page, std::function<void()> onClosed = {});
    // Closes the page when it is the top one and not the only one.
    void close(DefaultPage* page);

    DefaultPage* topPage() const;
    int depth() const { return static_cast<int>(entries_.size()); }

    // The window's size for a screen whose available area is `available`, with
    // the window manager's frame around it: the page frame's own size where
    // there is room for it, else as much of it as fits.
    static QSize sizeFor(const QSize& available, const QMargins& windowFrame);

    // Gives the window its size for the screen it is on, and keeps doing so
    // when the screen, its available area or the window's frame change. A
    // window smaller than the page frame lies inside the available area.
    // Either way the window cannot be resized.
    void fitToScreen();

    // Runs once the window has drawn its first frame: at once when it has.
    void afterFirstFrame(std::function<void()> work);
    bool firstFrameDrawn() const { return firstFrameDrawn_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        DefaultPage* page;
        std::function<void()> onClosed;
    };
    void refit();
    void watchScreen(QScreen* screen);
    void frameDrawn();

    MainPageNotifier* notifier_ = nullptr;
    std::vector<Entry> entries_;
    bool fitting_ = false;
    QMargins fittedFrame_;
    QPointer<QScreen> watchedScreen_;
    QMetaObject::Connection screenConnection_;
    bool firstFrameDrawn_ = false;
    std::vector<std::function<void()>> afterFirstFrame_;
};
