// A dockable bar's placement memory: where it stands now and where a double-click on its gripper (or on its
// floating slip's caption) takes it: from an edge to floating where it last floated, and from floating back to
// the edge it came from. Plain C++; the bar records its place after each layout and while it is hidden, and the
// harbour carries out the toggle it returns.
#pragma once

#include "gui/model/FrameLayout.h"
#include "gui/model/Geometry.h"

#include <optional>

namespace qm::consolekit {

using qm::gui::TAbsLocation;
using qm::gui::TRect;

/// What holds the bar: an edge slip, a floating slip, or another window (then no toggle happens).
enum class TBarHolderKind {
    EdgeSlip,
    FloatingSlip,
    Other
};

/// Where a toggle takes the bar: a location (alNone floats it) and the rectangle to put it at (screen
/// coordinates), or none to let the harbour choose. A floating bar's slip is sized to the rectangle.
struct TToggleTarget {
    TAbsLocation Location = qm::gui::alNone;
    std::optional<TRect> Rect;
};

class TBarPlacement {
public:
    /// The toggle rectangle's unset value.
    static constexpr TRect kUnset{-1, -1, -1, -1};

    /// Records where the bar stands: slipLocation, the location of the slip that holds it (alNone floating or
    /// in no slip), and rect, the floating slip's window rectangle when floating, else the bar's (screen). A
    /// move between two edges, or a float that did not come from a toggle, remembers the old place as the one
    /// to toggle back to.
    void RecordPlacement(TAbsLocation slipLocation, const TRect& rect);

    /// Records the place and then toggles: a docked bar in an edge slip floats (remembering its edge); a
    /// floating bar that has an edge to return to docks there. Returns where the harbour puts the bar, or none
    /// when nothing happens (another holder, or a floating bar with no edge to return to).
    std::optional<TToggleTarget> ToggleDocking(TBarHolderKind holder, TAbsLocation slipLocation, const TRect& rect);

    TRect CurrentRect;
    TAbsLocation CurrentLocation = qm::gui::alTop;
    TRect ToggleRect = kUnset;
    /// The edge a floating bar returns to on a toggle; alNone when none.
    TAbsLocation ReturnLocation = qm::gui::alTop;
};

} // namespace qm::consolekit
