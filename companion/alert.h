// Alert: a modal message to the user (a message, an optional informative text, a style and
// buttons), and the presenter that shows it: a QMessageBox in the app, a recorder in tests.
#pragma once

#include <QString>
#include <QStringList>

namespace lumivar {

enum class AlertStyle { informational, warning, critical };

struct Alert {
    QString messageText;
    QString informativeText;
    AlertStyle style = AlertStyle::warning;
    QStringList buttons;

    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows alert and waits for the user; gives the index of the button chosen (0 for the first),
    // -1 when the alert was dismissed without one.
    virtual int runModal(const Alert& alert) = 0;
};

// Shows alerts as application-modal message boxes.
class MessageBoxAlertPresenter : public AlertPresenter {
  public:
    int runModal(const Alert& alert) override;
};

}  // namespace lumivar
