// CollapsableBox: a titled section of the sidebar whose content the user folds away with the
// disclosure button or a click on the title. Whether each section is expanded is kept in the user
// defaults under "collapsableSection-" + its name, so a section starts as the user left it.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <memory>

#include "companion/user_defaults.h"

namespace lumivar {

class CollapsableBox : public QFrame {
    Q_OBJECT

  public:
    // The box takes content (Qt's ownership) and shows it below its title row, across both
    // columns, in the state the defaults hold for name.
    CollapsableBox(const QString& name, QWidget* content, std::shared_ptr<UserDefaults> defaults,
                   QWidget* parent = nullptr);

    [[nodiscard]] const QString& name() const { return name_; }
    [[nodiscard]] QLabel* nameView() const { return nameView_; }
    [[nodiscard]] QToolButton* disclosureButton() const { return disclosureButton_; }
    [[nodiscard]] QWidget* collapsableContentView() const { return collapsableContentView_; }

    // The disclosure button's action: it has already switched its state.
    void onSectionToggle(QObject* sender);
    // A click on the title: switches the button, then as onSectionToggle.
    void onHeaderClick(QObject* sender);

    // True unless the defaults hold the Bool false for the section; a section without a stored
    // Bool (none, or a value of another kind) counts as expanded and true is written for it.
    [[nodiscard]] static bool isSectionExpanded(UserDefaults& defaults, const QString& name);
    static void setSectionExpanded(UserDefaults& defaults, const QString& name, bool expanded);
    [[nodiscard]] static QString sectionKey(const QString& name);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Content shown exactly when the button is on, the arrow pointing down then; the state kept.
    void applyButtonState();

    QString name_;
    std::shared_ptr<UserDefaults> defaults_;
    // Children of the box.
    QLabel* nameView_;
    QToolButton* disclosureButton_;
    QWidget* collapsableContentView_;
};

}  // namespace lumivar
