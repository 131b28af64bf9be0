#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QList>
#include <QString>
#include <QWidget>

// What a screen reader finds below a widget: every node of the
// accessibility tree, shown or not, with its role and its name (for a label,
// its text as the label shows it: markup it renders is gone, text it shows as
// typed stays as typed).
struct AccessibleNode {
    QAccessible::Role role;
    QString name;
    bool shown;
    QObject* object;
};

inline void collectAccessible(QAccessibleInterface* node, bool shown, QList<AccessibleNode>& nodes)
{
    if (!node || !node->isValid())
        return;
    shown = shown && !node->state().invisible;
    nodes.append({node->role(), node->text(QAccessible::Name), shown, node->object()});
    for (int i = 0; i < node->childCount(); ++i)
        collectAccessible(node->child(i), shown, nodes);
}

inline QList<AccessibleNode> accessibleTree(QWidget* root)
{
    QList<AccessibleNode> nodes;
    collectAccessible(QAccessible::queryAccessibleInterface(root), true, nodes);
    return nodes;
}

// The names of the shown nodes.
inline QStringList shownAccessibleNames(QWidget* root)
{
    QStringList names;
    for (const AccessibleNode& node : accessibleTree(root)) {
        if (node.shown)
            names << node.name;
    }
    return names;
}
