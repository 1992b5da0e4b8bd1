// The rules of a kit bar's gadget list.
#include "consolekit/BarGadgets.h"

#include <algorithm>
#include <climits>

namespace qm::consolekit {

using qm::gui::TRect;

namespace {

// The gadget at or before point in reading order: the first whose rows so far reach down to the point and
// which reaches right to it (or ends a row that does). Null when the point lies beyond every gadget.
TGadget* GadgetAtOrBefore(const TGadgetWindowCore& bar, TPoint point)
{
    int bottom = INT_MIN;
    int right = INT_MIN;
    for (TGadget* g = bar.FirstGadget(); g != nullptr; g = bar.NextGadget(*g)) {
        const TRect& b = g->GetBounds();
        bottom = std::max(bottom, b.bottom);
        right = std::max(right, b.right);
        if (bottom >= point.y && (b.right >= point.x || (g->IsEndOfRow() && right >= point.x)))
            return g;
    }
    return nullptr;
}

// The line along the edge of a neighbour of a separator that faces it.
TDropPosition AtNeighbour(TGadget& separator, TGadgetWindowCore::TPlacement placement, const TRect& n,
                          TBarDirection direction)
{
    const bool before = placement == TGadgetWindowCore::Before;
    if (direction == TBarDirection::Horizontal) {
        const int x = before ? n.right : n.left;
        return {&separator, placement, {x, n.top}, {x, n.bottom}};
    }
    const int y = before ? n.bottom : n.top;
    return {&separator, placement, {n.left, y}, {n.right, y}};
}

void DeleteGadget(TGadgetWindowCore& bar, TGadget& gadget, const TGadgetLeaving& leaving)
{
    if (leaving)
        leaving(gadget);
    bar.Remove(gadget);
}

} // namespace

std::optional<TDropPosition> DropPosition(const TGadgetWindowCore& bar, TPoint point, TBarDirection direction)
{
    TGadget* g = GadgetAtOrBefore(bar, point);
    if (g == nullptr) {
        g = bar.LastGadget();
        if (g == nullptr || IsSeparator(g))
            return std::nullopt;
    }
    const TRect& b = g->GetBounds();
    const TPoint m(b.left + (b.right - b.left) / 2, b.top + (b.bottom - b.top) / 2);
    const bool horizontal = direction == TBarDirection::Horizontal;
    using P = TGadgetWindowCore;
    if (!IsSeparator(g)) {
        if (horizontal) {
            if (m.x < point.x)
                return TDropPosition{g, P::After, {b.right, b.top}, {b.right, b.bottom}};
            return TDropPosition{g, P::Before, {b.left, b.top}, {b.left, b.bottom}};
        }
        if (m.y < point.y)
            return TDropPosition{g, P::After, {b.left, b.bottom}, {b.right, b.bottom}};
        return TDropPosition{g, P::Before, {b.left, b.top}, {b.right, b.top}};
    }
    const bool firstHalf = horizontal ? m.x >= point.x : m.y >= point.y;
    if (firstHalf || g->IsEndOfRow()) {
        const TGadget* previous = bar.PrevGadget(*g);
        if (previous == nullptr)
            return std::nullopt;
        return AtNeighbour(*g, P::Before, previous->GetBounds(), direction);
    }
    const TGadget* next = bar.NextGadget(*g);
    if (next == nullptr)
        return std::nullopt;
    return AtNeighbour(*g, P::After, next->GetBounds(), direction);
}

TGadget* SeparatorToRemove(const TGadgetWindowCore& bar, const TGadget& leaving)
{
    TGadget* next = bar.NextGadget(leaving);
    TGadget* previous = bar.PrevGadget(leaving);
    if ((next == nullptr || IsSeparator(next)) && IsSeparator(previous))
        return previous;
    if ((previous == nullptr || IsSeparator(previous)) && IsSeparator(next))
        return next;
    return nullptr;
}

bool ApplyPlaceholderRule(TGadgetWindowCore& bar)
{
    for (TGadget* g = bar.FirstGadget(); g != nullptr; g = bar.NextGadget(*g)) {
        if (g->IsVisible())
            return false;
    }
    if (TheGadgetDescriptors == nullptr)
        return false;
    std::unique_ptr<TGadget> placeholder = TheGadgetDescriptors->CreateGadget(kPlaceholderId);
    if (placeholder == nullptr)
        return false;
    bar.Insert(std::move(placeholder));
    bar.LayoutSession();
    return true;
}

std::unique_ptr<TGadget> RemoveGadgetByRules(TGadgetWindowCore& bar, TGadget& gadget, const TGadgetLeaving& leaving)
{
    if (gadget.GetGadgetWindow() != &bar)
        return nullptr;
    if (TGadget* separator = SeparatorToRemove(bar, gadget))
        DeleteGadget(bar, *separator, leaving);
    if (leaving)
        leaving(gadget);
    std::unique_ptr<TGadget> out = bar.Remove(gadget);
    bar.LayoutSession();
    ApplyPlaceholderRule(bar);
    return out;
}

TGadget* InsertGadgetByRules(TGadgetWindowCore& bar, std::unique_ptr<TGadget> gadget,
                             TGadgetWindowCore::TPlacement placement, TGadget* reference, const TGadgetLeaving& leaving)
{
    if (reference != nullptr && reference->GetGadgetWindow() != &bar)
        reference = nullptr;
    TGadget* inserted = bar.Insert(std::move(gadget), placement, reference);
    if (reference != nullptr && reference->GetId() == kPlaceholderId && reference != inserted)
        DeleteGadget(bar, *reference, leaving);
    bar.LayoutSession();
    return inserted;
}

} // namespace qm::consolekit
