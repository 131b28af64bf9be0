/*
 * Finds the page that contains a widget through findAncestor.
 */
#include "states/PageFrame.h"

#include "extensions/WidgetAncestor.h"

PageFrame* PageFrame::of(const QWidget* widget)
{
    return findAncestor<PageFrame>(widget);
}
