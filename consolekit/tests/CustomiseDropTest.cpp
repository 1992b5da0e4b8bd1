#include "consolekit/CustomiseDrop.h"

#include "consolekit/tests/KitBarFixture.h"
#include "gui/model/Messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::consolekit {
namespace {

using test::KitBar;
using test::KitRegistry;
using D = TGadgetWindowCore;
using Op = TDropOperation;
using qm::gui::TRect;

// A descriptor of the control kind (8) for a plain gadget: enough for the drag rules.
class ControlDesc : public TGadgetDesc {
public:
    ControlDesc(int id, int attributes)
        : TGadgetDesc(kKindControl, id, attributes)
    {}

    std::unique_ptr<TGadget> CreateGadget() const override { return std::make_unique<TGadget>(Id); }
};

// Ids with attributes for the drag rules: 201 0x30, 202 0x32, 203 0x34, 204 0x36, 205 0x31, 206 a control.
void AddDragDescriptors(TGadgetDescriptors& reg)
{
    const int attributes[] = {0x30, 0x32, 0x34, 0x36, 0x31};
    for (int i = 0; i < 5; ++i)
        reg.Add(std::make_unique<TButtonGadgetDesc>(1, 201 + i, TButtonGadget::Command, true, TButtonGadget::Up, false,
                                                    attributes[i]));
    reg.Add(std::make_unique<ControlDesc>(206, 0x30));
}

TPoint LeftOf(const TGadget& g)
{
    const TRect& b = g.GetBounds();
    return {b.left + 1, (b.top + b.bottom) / 2};
}

TPoint RightOf(const TGadget& g)
{
    const TRect& b = g.GetBounds();
    return {b.right - 1, (b.top + b.bottom) / 2};
}

TEST(CustomiseDropTest, OperationFollowsSelectionAttributesAndCtrl)
{
    struct Case {
        const char* What;
        TSelectionKind Kind;
        int Id; // the selected gadget's id on bar one, or the selected descriptor's
        bool Control;
        bool OverBar;
        Op Want;
    };

    using K = TSelectionKind;
    const std::vector<Case> cases = {
            {"a gadget over another bar moves", K::Gadget, 201, false, true, Op::Move},
            {"with Ctrl it is copied", K::Gadget, 201, true, true, Op::Copy},
            {"0x02 always moves, also with Ctrl", K::Gadget, 202, true, true, Op::Move},
            {"0x04 drops nothing", K::Gadget, 203, false, true, Op::None},
            {"0x04 drops nothing with Ctrl", K::Gadget, 203, true, true, Op::None},
            {"0x04 wins over 0x02", K::Gadget, 204, true, true, Op::None},
            {"0x01 still moves", K::Gadget, 205, false, true, Op::Move},
            {"a control gadget moves, also with Ctrl", K::Gadget, 206, true, true, Op::Move},
            {"a descriptor is copied", K::Descriptor, 201, false, true, Op::Copy},
            {"a descriptor with 0x04 is copied too", K::Descriptor, 203, false, true, Op::Copy},
            {"off the bars a gadget is removed", K::Gadget, 201, false, false, Op::Remove},
            {"off the bars with Ctrl too", K::Gadget, 201, true, false, Op::Remove},
            {"off the bars a gadget with 0x01 is kept", K::Gadget, 205, false, false, Op::None},
            {"off the bars a gadget with 0x04 is kept", K::Gadget, 203, false, false, Op::None},
            {"off the bars a control gadget is removed", K::Gadget, 206, false, false, Op::Remove},
            {"off the bars a descriptor does nothing", K::Descriptor, 201, false, false, Op::None},
            {"without a selection nothing", K::None, 201, false, true, Op::None},
    };
    KitRegistry registry;
    AddDragDescriptors(registry.Registry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KitBar one;
        KitBar two;
        one.Bar.Insert(TheGadgetDescriptors->CreateGadget(c.Id));
        one.Bar.LayoutSession();
        two.Fill("B1 B2");
        TDragState drag;
        drag.Kind = c.Kind;
        if (c.Kind == K::Gadget) {
            drag.Selected = one.At(0);
            drag.SelectedBar = &one.Bar;
        } else {
            drag.SelectedId = c.Id;
        }
        drag.ControlDown = c.Control;
        if (c.OverBar) {
            drag.Target = &two.Bar;
            drag.Position = DropPosition(two.Bar, RightOf(*two.At(0)), TBarDirection::Horizontal);
        }
        EXPECT_EQ(DropOperation(drag), c.Want);
    }
}

TEST(CustomiseDropTest, AMoveBesideItselfDoesNothing)
{
    struct Case {
        const char* What;
        int Gadget; // of "B1 B2 B3", where the point lies
        bool Right;
        bool Control;
        Op Want;
    };

    const std::vector<Case> cases = {
            {"on itself", 1, false, false, Op::None},
            {"after the gadget before it", 0, true, false, Op::None},
            {"before the gadget after it", 2, false, false, Op::None},
            {"after the gadget after it", 2, true, false, Op::Move},
            {"before the first gadget", 0, false, false, Op::Move},
            {"a copy beside itself is a copy", 2, false, true, Op::Copy},
    };
    KitRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KitBar k;
        k.Fill("B1 B2 B3");
        TDragState drag;
        drag.Kind = TSelectionKind::Gadget;
        drag.Selected = k.At(1);
        drag.SelectedBar = &k.Bar;
        drag.ControlDown = c.Control;
        drag.Target = &k.Bar;
        const TGadget& at = *k.At(c.Gadget);
        drag.Position = DropPosition(k.Bar, c.Right ? RightOf(at) : LeftOf(at), TBarDirection::Horizontal);
        const Op op = DropOperation(drag);
        EXPECT_EQ(op, c.Want);
        EXPECT_EQ(DragCursorFor(op), op == Op::None ? qm::gui::IDC_NO : op == Op::Move ? kMoveCursorId : kCopyCursorId);
        EXPECT_EQ(ShowsMarker(op, drag), op != Op::None);
    }
}

TEST(CustomiseDropTest, ABarWithoutDropPositionKeepsTheOperationButShowsNoMarker)
{
    KitRegistry registry;
    KitBar one;
    KitBar two;
    one.Fill("B1");
    two.Fill("B2 S");
    TDragState drag{TSelectionKind::Gadget, one.At(0), &one.Bar, -1, false, &two.Bar, std::nullopt};
    const TRect& last = two.At(1)->GetBounds();
    drag.Position = DropPosition(two.Bar, {last.right + 10, last.top + 2}, TBarDirection::Horizontal);
    ASSERT_FALSE(drag.Position.has_value());
    EXPECT_EQ(DropOperation(drag), Op::Move);
    EXPECT_FALSE(ShowsMarker(Op::Move, drag));
    EXPECT_EQ(PerformDrop(Op::Move, drag, {last.right + 10, last.top + 2}, TBarDirection::Horizontal, {}), nullptr);
    EXPECT_EQ(one.Picture(), "B1") << "a drop without a position changes nothing";
    EXPECT_EQ(DragCursorFor(Op::Remove), kRemoveCursorId);
}

TEST(CustomiseDropTest, DropsMoveCopyRemoveAndReplaceThePlaceholder)
{
    struct Case {
        const char* What;
        const char* One;
        const char* Two;
        TSelectionKind Kind;
        int Selected; // gadget index on bar one, or the descriptor id
        Op Operation;
        bool OntoTwo;
        const char* WantOne;
        const char* WantTwo;
        bool WantSameObject; // the inserted gadget is the selected one
    };

    using K = TSelectionKind;
    const std::vector<Case> cases = {
            {"a move takes the gadget over", "B1 B2 B3", "B4", K::Gadget, 1, Op::Move, true, "B1 B3", "B4 B2", true},
            {"a copy leaves the gadget", "B1 B2 B3", "B4", K::Gadget, 1, Op::Copy, true, "B1 B2 B3", "B4 B2", false},
            {"a remove deletes the gadget with the separator rule", "B1 S B2", "B4", K::Gadget, 2, Op::Remove, false,
             "B1", "B4", false},
            {"a drop onto the placeholder replaces it", "B1 B2", "P", K::Gadget, 0, Op::Move, true, "B2", "B1", true},
            {"a move of the last gadget leaves the placeholder", "B1", "B4", K::Gadget, 0, Op::Move, true, "P", "B4 B1",
             true},
            {"a descriptor drop inserts a new gadget", "B1", "B4", K::Descriptor, 107, Op::Copy, true, "B1", "B4 B7",
             false},
            {"no operation changes nothing", "B1 B2", "B4", K::Gadget, 0, Op::None, true, "B1 B2", "B4", false},
    };
    KitRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        KitBar one;
        KitBar two;
        one.Fill(c.One);
        two.Fill(c.Two);
        TDragState drag;
        drag.Kind = c.Kind;
        if (c.Kind == K::Gadget) {
            drag.Selected = one.At(c.Selected);
            drag.SelectedBar = &one.Bar;
        } else {
            drag.SelectedId = c.Selected;
        }
        TPoint point;
        if (c.OntoTwo) {
            drag.Target = &two.Bar;
            point = RightOf(*two.At(0));
            drag.Position = DropPosition(two.Bar, point, TBarDirection::Horizontal);
        }
        TGadget* const selected = drag.Selected;
        TGadget* inserted = PerformDrop(c.Operation, drag, point, TBarDirection::Horizontal, {});
        EXPECT_EQ(one.Picture(), c.WantOne);
        EXPECT_EQ(two.Picture(), c.WantTwo);
        if (c.WantSameObject) {
            EXPECT_EQ(inserted, selected);
        } else if (inserted != nullptr) {
            EXPECT_NE(inserted, selected);
        }
    }
}

// A move whose reference is a separator that the move itself removes: the gadget is taken out first and the
// drop position found again, so the deleted separator is never used (ASan reports a use after free otherwise).
TEST(CustomiseDropTest, AMoveNeverUsesTheSeparatorItTakesAlong)
{
    KitRegistry registry;
    KitBar k;
    k.Fill("B1 S B2");
    TDragState drag;
    drag.Kind = TSelectionKind::Gadget;
    drag.Selected = k.At(2);
    drag.SelectedBar = &k.Bar;
    drag.Target = &k.Bar;
    const TPoint point = LeftOf(*k.At(1));
    drag.Position = DropPosition(k.Bar, point, TBarDirection::Horizontal);
    ASSERT_TRUE(drag.Position.has_value());
    ASSERT_EQ(drag.Position->Reference, k.At(1)) << "the separator is the reference";
    ASSERT_EQ(DropOperation(drag), Op::Move);

    std::vector<int> leaving;
    TGadget* inserted = PerformDrop(Op::Move, drag, point, TBarDirection::Horizontal,
                                    [&](TGadget& g) { leaving.push_back(g.GetId()); });
    EXPECT_EQ(inserted, drag.Selected);
    EXPECT_EQ(k.Picture(), "B1 B2");
    EXPECT_EQ(leaving, (std::vector<int>{0, 102}));
}

} // namespace
} // namespace qm::consolekit
