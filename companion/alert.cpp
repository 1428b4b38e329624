#include "companion/alert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace lumivar {
namespace {

QMessageBox::Icon iconOf(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational:
            return QMessageBox::Information;
        case AlertStyle::warning:
            return QMessageBox::Warning;
        case AlertStyle::critical:
            return QMessageBox::Critical;
    }
    // Reached only by a value outside the enumerators, as each of them has a case.
    return QMessageBox::NoIcon;
}

}  // namespace

int MessageBoxAlertPresenter::runModal(const Alert& alert) {
    QMessageBox box;
    box.setIcon(iconOf(alert.style));
    // Alerts carry text from outside (a phone's name as its browser gave it): never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.messageText);
    box.setInformativeText(alert.informativeText);
    box.setWindowTitle(QStringLiteral("Lumivar"));
    QList<QAbstractButton*> buttons;
    for (const QString& title : alert.buttons) {
        buttons.append(box.addButton(title, QMessageBox::AcceptRole));
    }
    // An alert without buttons still needs one way out.
    if (buttons.isEmpty()) {
        buttons.append(box.addButton(QMessageBox::Ok));
    }
    box.exec();
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

}  // namespace lumivar
