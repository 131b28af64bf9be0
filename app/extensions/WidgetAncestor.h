#pragma once

#include <QWidget>

// The nearest widget of type T among the widget and its parents, or nullptr.
template <typename T>
T* findAncestor(const QWidget* widget)
{
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget()) {
        if (auto* found = qobject_cast<T*>(w))
            return found;
    }
    return nullptr;
}
