#include "consolekit/GridLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::consolekit {
namespace {

using qm::gui::alBottom;
using qm::gui::alLeft;
using qm::gui::alRight;
using qm::gui::alTop;

constexpr HWND kA = 1;
constexpr HWND kB = 2;
constexpr HWND kC = 3;

std::string Str(const std::vector<TGridMove>& moves)
{
    std::string s;
    for (const TGridMove& m : moves)
        s += std::string(1, static_cast<char>('A' + m.Window - 1)) + "(" + std::to_string(m.TopLeft.x) + "," +
             std::to_string(m.TopLeft.y) + ") ";
    return s;
}

TEST(GridLayoutTest, PlacesDroppedAndReLaidOutBars)
{
    struct Case {
        const char* What;
        TAbsLocation Location;
        TSize Slip;
        std::vector<TGridBar> Bars;
        HWND Placing; // 0: a full relayout
        const char* WantMoves;
        int WantThickness;
    };

    const std::vector<Case> cases = {
            {"two bars at the same position overlap by exactly 2 pixels",
             alTop,
             {200, 26},
             {{kA, {10, -2, 60, 24}}, {kB, {10, -2, 60, 24}}},
             kB,
             "A(58,-2) ",
             26},
            {"the same along a left slip",
             alLeft,
             {26, 300},
             {{kA, {-2, 10, 24, 60}}, {kB, {-2, 10, 24, 60}}},
             kB,
             "A(-2,58) ",
             24},
            {"a bar dropped into a full line wraps the last bar to -2 on a new line below",
             alTop,
             {100, 26},
             {{kA, {-2, -2, 58, 24}}, {kB, {56, -2, 100, 24}}, {kC, {30, -2, 80, 24}}},
             kC,
             "C(56,-2) B(-2,22) ",
             50},
            {"a drop with its top in the middle third between two lines starts a line between them",
             alTop,
             {200, 50},
             {{kA, {-2, -2, 48, 24}}, {kB, {-2, 22, 48, 48}}, {kC, {100, 10, 150, 36}}},
             kC,
             "C(100,22) B(-2,46) ",
             74},
            {"a drop with its top near a line joins that line",
             alTop,
             {200, 50},
             {{kA, {-2, -2, 48, 24}}, {kB, {-2, 22, 48, 48}}, {kC, {100, 16, 150, 42}}},
             kC,
             "C(100,22) ",
             50},
            {"a drop lying mostly over the line before joins it",
             alTop,
             {200, 50},
             {{kA, {-2, -2, 48, 24}}, {kB, {-2, 22, 48, 48}}, {kC, {100, 0, 150, 26}}},
             kC,
             "C(100,-2) ",
             50},
            {"a drop whose lower third passes the line before starts a line after it",
             alTop,
             {200, 50},
             {{kA, {-2, -2, 48, 24}}, {kB, {-2, 22, 48, 48}}, {kC, {100, 6, 150, 32}}},
             kC,
             "C(100,22) B(-2,46) ",
             74},
            {"the first bar of a slip takes the first line at -2",
             alBottom,
             {200, 0},
             {{kA, {40, 30, 90, 56}}},
             kA,
             "A(40,-2) ",
             26},
            {"a short bar dropped beyond the end of its line starts the next line",
             alTop,
             {100, 26},
             {{kB, {0, 0, 40, 26}}, {kA, {500, 0, 501, 26}}},
             kA,
             "B(0,-2) A(-2,22) ",
             50},
            {"an empty slip is 0 thick", alTop, {200, 0}, {}, 0, "", 0},
            {"an empty left slip too", alLeft, {0, 200}, {}, 0, "", 0},
            {"one line of 26-pixel bars in a top slip makes it 26 high",
             alTop,
             {200, 26},
             {{kA, {5, 0, 55, 26}}},
             0,
             "A(-2,-2) ",
             26},
            {"a relayout puts the bars side by side from -2, the last given first",
             alTop,
             {200, 26},
             {{kA, {100, -2, 150, 24}}, {kB, {10, -2, 40, 24}}},
             0,
             "B(-2,-2) A(26,-2) ",
             26},
            {"a hidden bar takes no place",
             alTop,
             {200, 26},
             {{kA, {100, -2, 150, 24}}, {kB, {10, -2, 40, 40}, false}},
             0,
             "A(-2,-2) ",
             26},
            {"a vertical slip under 4 pixels has no usable length: one bar a line",
             alRight,
             {30, 3},
             {{kA, {-2, -2, 24, 48}}, {kB, {-2, -2, 24, 48}}},
             0,
             "A(22,-2) ",
             48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TGridLayout layout(c.Location, c.Slip);
        const TGridResult got = c.Placing != 0 ? layout.Layout(c.Bars, c.Placing) : layout.ReLayout(c.Bars);
        EXPECT_EQ(Str(got.Moves), c.WantMoves);
        EXPECT_EQ(got.Thickness, c.WantThickness);
    }
}

TEST(GridLayoutTest, UsableLengthIsTheWidthOrTheHeightLessFour)
{
    EXPECT_EQ(TGridLayout::UsableLength(alTop, {200, 3}), 200);
    EXPECT_EQ(TGridLayout::UsableLength(alBottom, {0, 30}), 0);
    EXPECT_EQ(TGridLayout::UsableLength(alLeft, {30, 10}), 6);
    EXPECT_EQ(TGridLayout::UsableLength(alRight, {30, 4}), 0);
    EXPECT_EQ(TGridLayout::UsableLength(alRight, {30, 3}), 0);
}

TEST(GridLayoutTest, ABarTooLongForAnyLineStaysAtTheStartOfItsOwnLine)
{
    TGridLayout layout(alTop, {100, 26});
    const std::vector<TGridBar> bars = {{kA, {-2, -2, 58, 24}}, {kB, {-2, -2, 198, 24}}};
    const TGridResult got = layout.ReLayout(bars);
    // B is given last, so it comes first; A wraps below it. No bar is pushed beyond the start of a line.
    EXPECT_EQ(Str(got.Moves), "A(-2,22) ");
    EXPECT_EQ(got.Thickness, 50);
}

TEST(GridLayoutTest, DegenerateBarsAndSlipsEndTheLayout)
{
    struct Case {
        const char* What;
        TAbsLocation Location;
        TSize Slip;
        std::vector<TGridBar> Bars;
    };

    const std::vector<Case> cases = {
            {"bars without length", alTop, {100, 26}, {{kA, {0, 0, 0, 26}}, {kB, {0, 0, 0, 26}}, {kC, {0, 0, 2, 26}}}},
            {"a slip of negative width", alTop, {-50, 26}, {{kA, {0, 0, 40, 26}}, {kB, {0, 0, 40, 26}}}},
            {"bars without thickness", alLeft, {26, 100}, {{kA, {0, 0, 0, 0}}, {kB, {0, 0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TGridLayout relayout(c.Location, c.Slip);
        EXPECT_GE(relayout.ReLayout(c.Bars).Thickness, 0);
        TGridLayout placing(c.Location, c.Slip);
        EXPECT_GE(placing.Layout(c.Bars, kA).Thickness, 0);
    }
}

} // namespace
} // namespace qm::consolekit
