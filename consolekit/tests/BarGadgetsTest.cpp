#include "consolekit/BarGadgets.h"

#include "consolekit/tests/KitBarFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::consolekit {
namespace {

using qm::gui::TRect;
using test::KitBar;
using test::KitRegistry;
using D = TGadgetWindowCore;

// A point inside gadget i: 'L' near its left edge, 'R' near its right, 'T' near its top, 'D' near its bottom;
// 'X' beyond the last gadget along the bar.
TPoint PointAt(const KitBar& k, int i, char where, TBarDirection direction)
{
    if (where == 'X') {
        const TRect& b = k.Bar.LastGadget()->GetBounds();
        if (direction == TBarDirection::Horizontal)
            return {b.right + 20, (b.top + b.bottom) / 2};
        return {(b.left + b.right) / 2, b.bottom + 20};
    }
    if (i < 0)
        return {5, 5};
    const TRect& b = k.At(i)->GetBounds();
    switch (where) {
    case 'L':
        return {b.left + 1, (b.top + b.bottom) / 2};
    case 'R':
        return {b.right - 1, (b.top + b.bottom) / 2};
    case 'T':
        return {(b.left + b.right) / 2, b.top + 1};
    default:
        return {(b.left + b.right) / 2, b.bottom - 1};
    }
}

// The insertion line along one edge of gadget i: 'l', 'r', 't' or 'b'.
std::pair<TPoint, TPoint> EdgeOf(const KitBar& k, int i, char edge)
{
    const TRect& b = k.At(i)->GetBounds();
    switch (edge) {
    case 'l':
        return {{b.left, b.top}, {b.left, b.bottom}};
    case 'r':
        return {{b.right, b.top}, {b.right, b.bottom}};
    case 't':
        return {{b.left, b.top}, {b.right, b.top}};
    default:
        return {{b.left, b.bottom}, {b.right, b.bottom}};
    }
}

// "before 2 at (x,y)-(x,y)": the placement, the reference's index and the line; "none".
std::string Str(const KitBar& k, const std::optional<TDropPosition>& pos)
{
    if (!pos)
        return "none";
    int index = 0;
    while (k.At(index) != nullptr && k.At(index) != pos->Reference)
        ++index;
    const auto point = [](TPoint p) {
        return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    };
    return std::string(pos->Placement == D::Before ? "before " : "after ") + std::to_string(index) + " at " +
           point(pos->LineStart) + "-" + point(pos->LineEnd);
}

TEST(BarGadgetsTest, DropPositionFindsTheReferenceSideAndLine)
{
    struct Case {
        const char* What;
        const char* Picture;
        TBarDirection Direction;
        int At;
        char Where;
        int WantRef; // -1: no drop position
        D::TPlacement WantPlacement;
        int LineGadget;
        char LineEdge;
    };
    using enum TBarDirection;
    const std::vector<Case> cases = {
            {"left half of a button: before it", "B1 B2 S B3", Horizontal, 0, 'L', 0, D::Before, 0, 'l'},
            {"right half of a button: after it", "B1 B2 S B3", Horizontal, 0, 'R', 0, D::After, 0, 'r'},
            {"left half of a separator: before it, at the previous gadget's right edge", "B1 B2 S B3", Horizontal, 2,
             'L', 2, D::Before, 1, 'r'},
            {"right half of a separator: after it, at the next gadget's left edge", "B1 B2 S B3", Horizontal, 2, 'R', 2,
             D::After, 3, 'l'},
            {"a separator that ends a row: before it", "B1 S| B2", Horizontal, 1, 'R', 1, D::Before, 0, 'r'},
            {"beyond the last gadget: after it", "B1 B2 S B3", Horizontal, -1, 'X', 3, D::After, 3, 'r'},
            {"beyond a separator as the last gadget: none", "B1 S", Horizontal, -1, 'X', -1, D::After, 0, 'r'},
            {"left half of a separator without a previous gadget: none", "S B1", Horizontal, 0, 'L', -1, D::After, 0,
             'r'},
            {"right half of a separator without a next gadget: none", "B1 S", Horizontal, 1, 'R', -1, D::After, 0, 'r'},
            {"upper half of a button in a vertical bar: before it", "B1 B2 S B3", Vertical, 1, 'T', 1, D::Before, 1,
             't'},
            {"lower half of a button in a vertical bar: after it", "B1 B2 S B3", Vertical, 1, 'D', 1, D::After, 1, 'b'},
            {"upper half of a separator in a vertical bar: at the previous gadget's bottom", "B1 B2 S B3", Vertical, 2,
             'T', 2, D::Before, 1, 'b'},
            {"lower half of a separator in a vertical bar: at the next gadget's top", "B1 B2 S B3", Vertical, 2, 'D', 2,
             D::After, 3, 't'},
            {"below the last gadget of a vertical bar: after it", "B1 B2 S B3", Vertical, -1, 'X', 3, D::After, 3, 'b'},
            {"below a separator as the last gadget of a vertical bar: none", "B1 S", Vertical, -1, 'X', -1, D::After, 0,
             'b'},
            {"an empty bar: none", "", Horizontal, -1, 'L', -1, D::After, 0, 'r'},
    };
    KitRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KitBar k(c.Direction == Horizontal ? D::Horizontal : D::Vertical);
        if (c.Direction == Vertical)
            k.Host.Client = {30, 300};
        k.Fill(c.Picture);
        const TPoint p = std::string(c.Picture).empty() ? TPoint(5, 5) : PointAt(k, c.At, c.Where, c.Direction);
        std::string want = "none";
        if (c.WantRef >= 0) {
            const auto [start, end] = EdgeOf(k, c.LineGadget, c.LineEdge);
            want = Str(k, TDropPosition{k.At(c.WantRef), c.WantPlacement, start, end});
        }
        EXPECT_EQ(Str(k, DropPosition(k.Bar, p, c.Direction)), want);
    }
}

TEST(BarGadgetsTest, DropPositionInASecondRowFindsTheGadgetUnderThePoint)
{
    KitRegistry registry;
    KitBar k(D::Rectangular);
    k.Bar.SetRectangularDimensions(60, 0);
    k.Fill("B1 B2| B3 B4");
    ASSERT_GT(k.At(2)->GetBounds().top, k.At(0)->GetBounds().top) << "B3 starts the second row";
    const std::optional<TDropPosition> got =
            DropPosition(k.Bar, PointAt(k, 2, 'L', TBarDirection::Horizontal), TBarDirection::Horizontal);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Reference, k.At(2));
    EXPECT_EQ(got->Placement, D::Before);
}

TEST(BarGadgetsTest, RemovalKeepsSeparatorsApartAndOffTheEnds)
{
    struct Case {
        const char* What;
        const char* Picture;
        int Remove;
        const char* Want;
        const char* WantLeaving; // ids of the gadgets that left, in order
    };

    const std::vector<Case> cases = {
            {"the gadget between two separators takes the one before it", "B1 S B2 S B3", 2, "B1 S B3", "0 102"},
            {"the first gadget takes the separator after it", "B1 S B2", 0, "B2", "0 101"},
            {"the last gadget takes the separator before it", "B1 S B2", 2, "B1", "0 102"},
            {"a gadget between a button and a separator goes alone", "B1 B2 S B3", 1, "B1 S B3", "102"},
            {"a gadget between two buttons goes alone", "B1 B2 B3", 1, "B1 B3", "102"},
            {"the last real gadget leaves the placeholder", "S B1", 1, "P", "0 101"},
            {"the only gadget leaves the placeholder", "B1", 0, "P", "101"},
            {"hidden gadgets do not count: the placeholder joins them", "B1 b2", 0, "b2 P", "101"},
    };
    KitRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KitBar k;
        k.Fill(c.Picture);
        std::string leaving;
        TGadget* gadget = k.At(c.Remove);
        std::unique_ptr<TGadget> out = RemoveGadgetByRules(k.Bar, *gadget, [&](TGadget& g) {
            leaving += (leaving.empty() ? "" : " ") + std::to_string(g.GetId());
        });
        EXPECT_EQ(out.get(), gadget) << "the gadget comes back to the caller";
        EXPECT_EQ(out->GetGadgetWindow(), nullptr);
        EXPECT_EQ(k.Picture(), c.Want);
        EXPECT_EQ(leaving, c.WantLeaving);
    }
}

TEST(BarGadgetsTest, ThePlaceholderKeepsAnEmptyBar22PixelsLarge)
{
    KitRegistry registry;
    KitBar k;
    k.Fill("B1");
    RemoveGadgetByRules(k.Bar, *k.At(0), {});
    ASSERT_EQ(k.Picture(), "P");
    EXPECT_EQ(k.At(0)->GetBounds().Size(), qm::gui::TSize(22, 22));
    EXPECT_FALSE(ApplyPlaceholderRule(k.Bar)) << "a visible placeholder is enough";
}

TEST(BarGadgetsTest, WithoutARegistryNoPlaceholderIsMade)
{
    KitBar k;
    EXPECT_FALSE(ApplyPlaceholderRule(k.Bar));
    EXPECT_EQ(k.Bar.GadgetCount(), 0);
}

TEST(BarGadgetsTest, ARemovalOfAGadgetOfAnotherBarDoesNothing)
{
    KitRegistry registry;
    KitBar one;
    KitBar two;
    one.Fill("B1 S B2");
    two.Fill("B3");
    EXPECT_EQ(RemoveGadgetByRules(one.Bar, *two.At(0), {}), nullptr);
    EXPECT_EQ(one.Picture(), "B1 S B2");
    EXPECT_EQ(two.Picture(), "B3");
}

TEST(BarGadgetsTest, InsertionBesideThePlaceholderReplacesIt)
{
    struct Case {
        const char* What;
        const char* Picture;
        int Reference; // -1: none
        D::TPlacement Placement;
        const char* Want;
        const char* WantLeaving;
    };

    const std::vector<Case> cases = {
            {"after the placeholder", "P", 0, D::After, "B5", "20110"},
            {"before the placeholder", "P", 0, D::Before, "B5", "20110"},
            {"after a button, before a separator", "B1 S B2", 0, D::After, "B1 B5 S B2", ""},
            {"before the first gadget", "B1", 0, D::Before, "B5 B1", ""},
            {"after no reference: appended", "B1", -1, D::After, "B1 B5", ""},
    };
    KitRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KitBar k;
        k.Fill(c.Picture);
        std::string leaving;
        TGadget* reference = c.Reference < 0 ? nullptr : k.At(c.Reference);
        TGadget* inserted = InsertGadgetByRules(k.Bar, TheGadgetDescriptors->CreateGadget(105), c.Placement, reference,
                                                [&](TGadget& g) { leaving += std::to_string(g.GetId()); });
        ASSERT_NE(inserted, nullptr);
        EXPECT_EQ(inserted->GetId(), 105);
        EXPECT_EQ(k.Picture(), c.Want);
        EXPECT_EQ(leaving, c.WantLeaving);
    }
}

} // namespace
} // namespace qm::consolekit
