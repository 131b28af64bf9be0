#pragma once

#include <QColor>
#include <QIcon>

// The icons of the password, success and failure screens, in the frame's style.
namespace StatusIcons {

QIcon error(const QColor& color);
QIcon info(const QColor& color);
QIcon download(const QColor& color);
QIcon refresh(const QColor& color);
QIcon checkCircle(const QColor& color);

} // namespace StatusIcons
