#include "pages/PageNavigator.h"

#include "extensions/WidgetAncestor.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/DefaultPage.h"

PageNavigator::PageNavigator(QWidget* parent)
    : QStackedWidget(parent)
{
}

PageNavigator::~PageNavigator()
{
    // Pages go before the notifier they listen to.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        delete it->page;
    entries_.clear();
}

PageNavigator* PageNavigator::of(const QWidget* widget)
{
    return findAncestor<PageNavigator>(widget);
}

MainPageNotifier& PageNavigator::notifier()
{
    if (!notifier_)
        notifier_ = new MainPageNotifier(this);
    return *notifier_;
}

void PageNavigator::push(DefaultPage* page, std::function<void()> onClosed)
{
    entries_.push_back({page, std::move(onClosed)});
    addWidget(page);
    setCurrentWidget(page);
    page->mount(notifier());
}

void PageNavigator::close(DefaultPage* page)
{
    if (entries_.size() < 2 || entries_.back().page != page)
        return;
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    entry.page->unmount();
    setCurrentWidget(entries_.back().page);
    removeWidget(entry.page);
    // The click that closes the page may still be running inside it.
    entry.page->deleteLater();
    if (entry.onClosed)
        entry.onClosed();
}

DefaultPage* PageNavigator::topPage() const
{
    return entries_.empty() ? nullptr : entries_.back().page;
}
