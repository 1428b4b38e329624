#include "companion/setting_grid.h"

#include <QLayoutItem>
#include <QSizePolicy>

namespace lumivar {

SettingGrid::SettingGrid(const std::vector<std::vector<QWidget*>>& rows, QWidget* parent)
    : QWidget(parent), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    // Hugging its content: as wide as the sidebar gives, never taller than its rows.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    for (const auto& row : rows) {
        const int columns = static_cast<int>(row.size());
        for (int column = 0; column < columns; ++column) {
            QWidget* view = row[static_cast<size_t>(column)];
            if (view == nullptr) {
                continue;
            }
            // The grid's widest row decides the columns; a lone widget takes both.
            const int span = columns == 1 ? 2 : 1;
            // Qt's grid has no baseline alignment; centring on the row lines up the text of a
            // label and of the control beside it, which is what first-baseline alignment shows.
            grid_->addWidget(view, rowCount_, column, 1, span, Qt::AlignVCenter);
        }
        ++rowCount_;
    }
}

int SettingGrid::contentHuggingPriority(Qt::Orientation orientation) {
    if (orientation == Qt::Horizontal || orientation == Qt::Vertical) {
        return huggingPriority;
    }
    return defaultHuggingPriority;
}

QWidget* SettingGrid::cellView(int column, int row) const {
    if (row < 0 || row >= grid_->rowCount() || column < 0 || column >= grid_->columnCount()) {
        return nullptr;
    }
    QLayoutItem* item = grid_->itemAtPosition(row, column);
    return item != nullptr ? item->widget() : nullptr;
}

}  // namespace lumivar
