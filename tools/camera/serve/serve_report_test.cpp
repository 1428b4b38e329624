/*
 * Compares the status line and the summary with their whole expected text, for nodes with figures
 * and for an empty list, so a change in spacing or wording fails here.
 */
#include "tools/camera/serve/serve_report.h"

#include <gtest/gtest.h>

namespace lumivar {
namespace {

// Positional values: node, description, consumers, served, dropped, refused. applications stays
// empty, so no parentheses are expected after the consumers.
const std::vector<ServedFigures> kNodes = {
    {"lumivar.a", "Lumivar", 1, 360, 2, 1},
    {"lumivar.b", "Second", 2, 10, 0, 0},
};

TEST(ServeReport, StatusLineNamesEachNodeWithItsFigures) {
    EXPECT_EQ(serveStatusLine(12.04, kNodes),
              "12.0 s  lumivar.a: 1 consumer, served 360, dropped 2, refused 1"
              "  lumivar.b: 2 consumers, served 10, dropped 0, refused 0");
    EXPECT_EQ(serveStatusLine(0, {}), "0.0 s  no camera published");
}

TEST(ServeReport, SummaryHasALineForEachFigureOfEachNode) {
    EXPECT_EQ(serveSummaryText(3.0, {kNodes.front()}),
              "served for 3.0 s\n"
              "node lumivar.a (\"Lumivar\")\n"
              "  frames served    360\n"
              "  frames dropped   2\n"
              "  samples refused  1\n");
    EXPECT_EQ(serveSummaryText(3.0, {}), "served for 3.0 s\nno camera was published\n");
}

}  // namespace
}  // namespace lumivar
