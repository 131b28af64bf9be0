#pragma once

#include "support/Contrast.h"

#include <QApplication>
#include <QImage>
#include <QList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// Keyboard helpers for a window shown on the offscreen platform.
namespace test_support {

// Makes the window the active one, so that key presses reach its focus.
inline void activate(QWidget* window)
{
    window->activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(window);
}

// Types the text into whatever has the window's focus, key by key.
inline void type(QWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// The widgets Tab visits from `start` on, until it comes back to it.
inline QList<QWidget*> tabCycle(QWidget* start)
{
    start->setFocus(Qt::TabFocusReason);
    QList<QWidget*> visited{start};
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(start->window()->windowHandle(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == start || !now || visited.contains(now))
            break;
        visited.append(now);
    }
    return visited;
}

// Whether `a` comes before `b` when the window is read line by line, left to right.
inline bool readsBefore(const QWidget* a, const QWidget* b)
{
    const QRect ra(a->mapTo(a->window(), QPoint(0, 0)), a->size());
    const QRect rb(b->mapTo(b->window(), QPoint(0, 0)), b->size());
    if (ra.bottom() < rb.top())
        return true;
    if (rb.bottom() < ra.top())
        return false;
    return ra.left() < rb.left();
}

// Tab, from the first control in reading order on, follows the reading order.
inline void expectReadingOrder(QList<QWidget*> cycle)
{
    const auto first = std::min_element(cycle.begin(), cycle.end(), readsBefore);
    std::rotate(cycle.begin(), first, cycle.end());
    for (qsizetype i = 1; i < cycle.size(); ++i) {
        EXPECT_TRUE(readsBefore(cycle[i - 1], cycle[i]))
            << cycle[i - 1]->objectName().toStdString() << " before " << cycle[i]->objectName().toStdString();
    }
}


// A focused button draws a ring all round it, at least two pixels wide, whose
// colour contrasts 3:1 or more with what those pixels show without the focus
// and with what lies beside the ring on either side.
inline void expectFocusRing(QWidget* button)
{
    QWidget* window = button->window();
    const QRect box(button->mapTo(window, QPoint(0, 0)), button->size());
    constexpr int outside = 3;
    const QRect area = box.adjusted(-outside, -outside, outside, outside) & window->rect();
    const QPoint origin = area.topLeft();
    button->clearFocus();
    QApplication::processEvents();
    const QImage plain = window->grab(area).toImage();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus()) << button->objectName().toStdString();
    QApplication::processEvents();
    const QImage focused = window->grab(area).toImage();

    const auto same = [](QRgb a, QRgb b) { return contrast(a, b) < 1.3; };
    struct Side {
        const char* name;
        QPoint from;
        QPoint step;
    };
    const Side sides[] = {
        {"left", {area.left(), box.center().y()}, {1, 0}},
        {"right", {area.right(), box.center().y()}, {-1, 0}},
        {"top", {box.center().x(), area.top()}, {0, 1}},
        {"bottom", {box.center().x(), area.bottom()}, {0, -1}},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(button->objectName().toStdString() + ", " + side.name + " side");
        QList<QRgb> now;
        QList<QRgb> was;
        // From just outside the button to its middle at most.
        const int half = side.step.x() ? box.width() / 2 : box.height() / 2;
        QPoint p = side.from;
        for (int i = 0; i < outside + qMin(14, half) && area.contains(p); ++i, p += side.step) {
            now.append(focused.pixel(p - origin));
            was.append(plain.pixel(p - origin));
        }
        // The ring: the first run of pixels that the focus changed enough.
        qsizetype start = 0;
        while (start < now.size() && contrast(now[start], was[start]) < 3)
            ++start;
        ASSERT_LT(start, now.size()) << "no pixel changes with the focus";
        qsizetype end = start;
        while (end + 1 < now.size() && same(now[end + 1], now[start]))
            ++end;
        EXPECT_GE(end - start + 1, 2) << "ring thinner than two pixels";
        qsizetype before = start - 1;
        while (before >= 0 && same(now[before], now[start]))
            --before;
        ASSERT_GE(before, 0);
        ASSERT_LT(end + 1, now.size());
        EXPECT_GE(contrast(now[start], now[before]), 3.0) << "against the outside";
        EXPECT_GE(contrast(now[start], now[end + 1]), 3.0) << "against the inside";
    }
}

} // namespace test_support
