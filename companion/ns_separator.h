// NSSeparator: the thin horizontal line between two sections of the sidebar. Made with or without
// a parent, it is always that line.
#pragma once

#include <QFrame>

namespace lumivar {

class NSSeparator : public QFrame {
    Q_OBJECT

  public:
    explicit NSSeparator(QWidget* parent = nullptr);
};

}  // namespace lumivar
