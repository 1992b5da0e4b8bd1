// The rules of a kit bar's gadget list: where a dragged gadget would drop (the reference gadget, before or after
// it, and the insertion line to mark), the separator rule that keeps separators off the ends of a bar and apart,
// and the placeholder rule that keeps a bar without visible gadgets usable. They work on the window layer's
// gadget window model, so the dockable bar calls them and they are tested without a display.
#pragma once

#include "consolekit/GadgetDescriptors.h"
#include "gui/model/GadgetWindowCore.h"

#include <functional>
#include <memory>
#include <optional>

namespace qm::consolekit {

using qm::gui::TGadgetWindowCore;
using qm::gui::TPoint;

/// How a bar lays its gadgets out for a drop: in rows (a top or bottom slip, floating) or one above the other
/// (a left or right slip).
enum class TBarDirection {
    Horizontal,
    Vertical
};

/// Where a drop would put a gadget: before or after Reference, with the insertion line from LineStart to
/// LineEnd (bar client coordinates).
struct TDropPosition {
    TGadget* Reference = nullptr;
    TGadgetWindowCore::TPlacement Placement = TGadgetWindowCore::After;
    TPoint LineStart;
    TPoint LineEnd;
};

/// The drop position for a point in bar client coordinates: the gadget at or before the point in reading
/// order (the last gadget for a point beyond them all, unless it is a separator), and its nearer side. At a
/// separator the line is drawn at the edge of its neighbour on the point's side; a separator without that
/// neighbour gives none. None for a bar without gadgets. Separators are known by their descriptors
/// (TheGadgetDescriptors).
std::optional<TDropPosition> DropPosition(const TGadgetWindowCore& bar, TPoint point, TBarDirection direction);

/// The separator that must go with leaving, so that no separator is left at an end of the bar or beside
/// another: the one before it when nothing or a separator follows it, else the one after it when nothing or a
/// separator precedes it. Null when none must go.
TGadget* SeparatorToRemove(const TGadgetWindowCore& bar, const TGadget& leaving);

/// When no gadget of the bar is visible, appends the placeholder from TheGadgetDescriptors and lays the bar
/// out. True when it added one.
bool ApplyPlaceholderRule(TGadgetWindowCore& bar);

/// Called for each gadget that is about to leave a bar (a holder of a selection lets go of it).
using TGadgetLeaving = std::function<void(TGadget&)>;

/// Takes gadget off the bar with the separator rule (the separator it takes along is deleted), lays out and
/// applies the placeholder rule. Returns the gadget to the caller, which deletes or keeps it; null when the
/// gadget is not on the bar.
std::unique_ptr<TGadget> RemoveGadgetByRules(TGadgetWindowCore& bar, TGadget& gadget, const TGadgetLeaving& leaving);

/// Inserts gadget before or after reference (after with no reference appends); when the reference is the
/// placeholder, the placeholder is then removed and deleted. Lays out; returns the inserted gadget.
TGadget* InsertGadgetByRules(TGadgetWindowCore& bar, std::unique_ptr<TGadget> gadget,
                             TGadgetWindowCore::TPlacement placement, TGadget* reference,
                             const TGadgetLeaving& leaving);

} // namespace qm::consolekit
