#include "consolekit/BarPlacement.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qm::consolekit {
namespace {

using qm::gui::alLeft;
using qm::gui::alNone;
using qm::gui::alTop;

// Named rectangles, so a state reads "at 1 R1, toggle F1, back to 1".
const std::map<std::string, TRect> kRects = {
        {"T1", {0, 30, 200, 56}},     {"T2", {0, 30, 180, 56}},     {"L1", {0, 60, 26, 300}},
        {"F1", {300, 300, 500, 340}}, {"F2", {320, 200, 520, 240}},
};

std::string NameOf(const TRect& r)
{
    if (r == TBarPlacement::kUnset)
        return "-";
    for (const auto& [name, rect] : kRects) {
        if (rect == r)
            return name;
    }
    return "?";
}

std::string State(const TBarPlacement& p)
{
    return "at " + std::to_string(p.CurrentLocation) + " " + NameOf(p.CurrentRect) + ", toggle " +
           NameOf(p.ToggleRect) + ", back to " + std::to_string(p.ReturnLocation);
}

std::string Str(const std::optional<TToggleTarget>& t)
{
    if (!t)
        return "nothing";
    return "to " + std::to_string(t->Location) + " " + (t->Rect ? NameOf(*t->Rect) : std::string("anywhere"));
}

// One step of a sequence: a record (the bar was laid out or hidden where the harbour put it) or a toggle.
struct Step {
    bool Toggle;
    TBarHolderKind Holder;
    TAbsLocation Location;
    const char* Rect;
    const char* WantToggle; // for a toggle
    const char* WantState;
};

void RunSteps(const std::vector<Step>& steps)
{
    TBarPlacement p;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        const TRect rect = kRects.at(s.Rect);
        if (s.Toggle)
            EXPECT_EQ(Str(p.ToggleDocking(s.Holder, s.Location, rect)), s.WantToggle);
        else
            p.RecordPlacement(s.Location, rect);
        EXPECT_EQ(State(p), s.WantState);
    }
}

constexpr TBarHolderKind kEdge = TBarHolderKind::EdgeSlip;
constexpr TBarHolderKind kFloat = TBarHolderKind::FloatingSlip;

TEST(BarPlacementTest, AGripperDoubleClickFloatsWhereTheHarbourChoosesAndASecondDocksAtTheFormerEdge)
{
    RunSteps({
            {false, kEdge, alTop, "T1", "", "at 1 T1, toggle -, back to 1"},
            {true, kEdge, alTop, "T1", "to 0 anywhere", "at 1 T1, toggle T1, back to 1"},
            {false, kFloat, alNone, "F1", "", "at 0 F1, toggle T1, back to 1"},
            {true, kFloat, alNone, "F1", "to 1 T1", "at 0 F1, toggle F1, back to 0"},
            {false, kEdge, alTop, "T2", "", "at 1 T2, toggle F1, back to 0"},
            // The third toggle floats it where it floated before.
            {true, kEdge, alTop, "T2", "to 0 F1", "at 1 T2, toggle T2, back to 1"},
    });
}

TEST(BarPlacementTest, ABarDraggedFromFloatingToAnEdgeTogglesBackToItsFloatingPlace)
{
    RunSteps({
            {false, kEdge, alTop, "T1", "", "at 1 T1, toggle -, back to 1"},
            {true, kEdge, alTop, "T1", "to 0 anywhere", "at 1 T1, toggle T1, back to 1"},
            {false, kFloat, alNone, "F1", "", "at 0 F1, toggle T1, back to 1"},
            // Dragged by the harbour to the left edge: the floating place is the one to go back to.
            {false, kEdge, alLeft, "L1", "", "at 3 L1, toggle F1, back to 0"},
            {true, kEdge, alLeft, "L1", "to 0 F1", "at 3 L1, toggle L1, back to 3"},
    });
}

TEST(BarPlacementTest, ABarDraggedOffAnEdgeTogglesBackToThatEdge)
{
    RunSteps({
            {false, kEdge, alTop, "T1", "", "at 1 T1, toggle -, back to 1"},
            {true, kEdge, alTop, "T1", "to 0 anywhere", "at 1 T1, toggle T1, back to 1"},
            {false, kFloat, alNone, "F1", "", "at 0 F1, toggle T1, back to 1"},
            {true, kFloat, alNone, "F1", "to 1 T1", "at 0 F1, toggle F1, back to 0"},
            {false, kEdge, alTop, "T2", "", "at 1 T2, toggle F1, back to 0"},
            // Dragged off the edge by the harbour: the edge becomes the place to return to.
            {false, kFloat, alNone, "F2", "", "at 0 F2, toggle T2, back to 1"},
            {true, kFloat, alNone, "F2", "to 1 T2", "at 0 F2, toggle F2, back to 0"},
    });
}

TEST(BarPlacementTest, ABarFirstPlacedFloatingDocksAtTheTopWhereTheHarbourChooses)
{
    RunSteps({
            {false, kFloat, alNone, "F1", "", "at 0 F1, toggle -, back to 1"},
            {true, kFloat, alNone, "F1", "to 1 anywhere", "at 0 F1, toggle F1, back to 0"},
    });
}

TEST(BarPlacementTest, NothingTogglesOutsideASlipOrWithoutAnEdgeToReturnTo)
{
    TBarPlacement p;
    p.RecordPlacement(alTop, kRects.at("T1"));
    EXPECT_FALSE(p.ToggleDocking(TBarHolderKind::Other, alNone, kRects.at("F1")));
    EXPECT_EQ(State(p), "at 1 T1, toggle -, back to 1") << "not even recorded";

    p.CurrentLocation = alNone;
    p.ReturnLocation = alNone;
    EXPECT_FALSE(p.ToggleDocking(kFloat, alNone, kRects.at("F1")));
    EXPECT_EQ(State(p), "at 0 F1, toggle -, back to 0");
}

} // namespace
} // namespace qm::consolekit
