#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <optional>

// A footer button that is hidden (nullopt), shown enabled (true) or shown disabled (false).
using TriState = std::optional<bool>;

// The named arguments of MainPageNotifier::setValues, with their defaults.
struct PageOptions {
    TriState enableFinish = std::nullopt;
    QIcon nextIcon = {}; // null: the forward arrow
    QString nextLabel = QStringLiteral("Próximo");
    bool showLogoIcon = true;
};

// The one UI state shared by every page: overlay, logo and footer. Every setter
// changes its fields first and then emits changed() exactly once.
class MainPageNotifier : public QObject {
    Q_OBJECT
public:
    using Options = PageOptions;

    explicit MainPageNotifier(QObject* parent = nullptr);

    bool showProgressIndicator() const { return showProgressIndicator_; }
    const QString& progressMessage() const { return progressMessage_; }
    bool showLogoIcon() const { return showLogoIcon_; }
    TriState enableNext() const { return enableNext_; }
    TriState enableBack() const { return enableBack_; }
    TriState enableFinish() const { return enableFinish_; }
    const QIcon& nextIcon() const { return nextIcon_; }
    const QString& nextLabel() const { return nextLabel_; }

    // Leaves the label as it was when none is given.
    void setFooterElements(TriState enableBack, TriState enableNext,
                           std::optional<QString> nextLabel = std::nullopt);
    // Sets every field; also hides the overlay and clears its message.
    void setValues(TriState enableNext, TriState enableBack, const Options& options = {});
    void setShowLogoIcon(bool show);
    void setShowProgressIndicator(bool show, const QString& message);

signals:
    void changed();

private:
    bool showProgressIndicator_ = false;
    QString progressMessage_;
    bool showLogoIcon_ = true;
    TriState enableNext_ = true;
    TriState enableBack_ = true;
    TriState enableFinish_ = std::nullopt;
    QIcon nextIcon_;
    QString nextLabel_ = QStringLiteral("Próximo");
};
