#pragma once

#include <QStackedWidget>

#include <functional>
#include <vector>

class DefaultPage;
class MainPageNotifier;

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

private:
    struct Entry {
        DefaultPage* page;
        std::function<void()> onClosed;
    };
    MainPageNotifier* notifier_ = nullptr;
    std::vector<Entry> entries_;
};
