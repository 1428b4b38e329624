// SettingGrid: the two-column grid of the sidebar: labels and their controls, and a section's
// title row above its content. Its rows are built from rows of widgets; a row of a single widget
// spans both columns. It prefers its own size (a content-hugging priority of 600 for both
// orientations) and aligns its rows on their first baseline whatever alignment is asked for.
#pragma once

#include <QGridLayout>
#include <QWidget>
#include <vector>

namespace lumivar {

class SettingGrid : public QWidget {
    Q_OBJECT

  public:
    enum class RowAlignment { inherited, none, firstBaseline, lastBaseline };
    static constexpr int huggingPriority = 600;
    static constexpr int defaultHuggingPriority = 250;

    // One grid row per entry, its widgets in column order; the grid becomes their parent. A null
    // widget leaves its cell empty.
    explicit SettingGrid(const std::vector<std::vector<QWidget*>>& rows, QWidget* parent = nullptr);

    // 600 for Qt::Horizontal and Qt::Vertical, 250 for any other value.
    [[nodiscard]] static int contentHuggingPriority(Qt::Orientation orientation);
    [[nodiscard]] RowAlignment rowAlignment() const { return RowAlignment::firstBaseline; }
    // Has no effect: the rows stay aligned on their first baseline.
    void setRowAlignment(RowAlignment) {}

    [[nodiscard]] QGridLayout& grid() const { return *grid_; }
    [[nodiscard]] int rowCount() const { return rowCount_; }
    // The widget in that cell; null for an empty cell or one outside the grid.
    [[nodiscard]] QWidget* cellView(int column, int row) const;

  private:
    QGridLayout* grid_;
    int rowCount_ = 0;
};

}  // namespace lumivar
