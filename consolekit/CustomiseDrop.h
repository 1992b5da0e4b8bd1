// Customise mode's drag-and-drop of gadgets between bars: which operation a drag would carry out where the
// mouse is now (move, copy, remove or none, by the selection, the descriptor's attributes and Ctrl), the cursor
// that shows it, and the drop itself. Plain C++ over the gadget window model; the harbour finds the bar under
// the mouse and the drop position and draws the marker and the cursor.
#pragma once

#include "consolekit/BarGadgets.h"

#include <optional>

namespace qm::consolekit {

/// What the harbour has selected: nothing, a gadget on a bar, or a descriptor chosen by id.
enum class TSelectionKind {
    None,
    Gadget,
    Descriptor
};

/// What releasing the mouse would do.
enum class TDropOperation {
    None,
    Move,
    Copy,
    Remove
};

/// The drag cursors' resource ids.
inline constexpr int kMoveCursorId = 19097;
inline constexpr int kCopyCursorId = 19098;
inline constexpr int kRemoveCursorId = 19099;

/// A drag at one mouse position.
struct TDragState {
    TSelectionKind Kind = TSelectionKind::None;
    /// The selected gadget and its bar (kind Gadget).
    TGadget* Selected = nullptr;
    TGadgetWindowCore* SelectedBar = nullptr;
    /// The selected descriptor's id (kind Descriptor).
    int SelectedId = -1;
    bool ControlDown = false;
    /// The bar under the mouse, or null when the mouse is over no bar.
    TGadgetWindowCore* Target = nullptr;
    /// The drop position on Target at the mouse (none when the bar has none there).
    std::optional<TDropPosition> Position;
};

/// Over a bar: a selected gadget moves, or is copied with Ctrl; a gadget whose descriptor has 0x02, and a
/// control gadget (one control window never stands in two gadgets), always moves; one with 0x04 drops
/// nothing; a selected descriptor is copied (a new gadget). A move onto the gadget's own place does nothing.
/// Over no bar a selected gadget is removed, unless its descriptor has 0x01 or 0x04.
TDropOperation DropOperation(const TDragState& drag);

/// The insertion marker shows for a move or copy that has a drop position.
bool ShowsMarker(TDropOperation operation, const TDragState& drag);

/// The cursor resource of an operation; none shows the system's "no" cursor (IDC_NO).
int DragCursorFor(TDropOperation operation);

/// Carries out the operation at point (Target's client coordinates): a remove deletes the selected gadget
/// with the bar's rules; a move takes the gadget off its bar first and then finds the drop position again (so a
/// separator that leaves with it is never the reference; with none now, the gadget goes to the end); a copy
/// inserts a new gadget of the selected id. Returns the inserted gadget (null when nothing was inserted).
/// leaving hears of every gadget about to leave a bar.
TGadget* PerformDrop(TDropOperation operation, const TDragState& drag, TPoint point, TBarDirection targetDirection,
                     const TGadgetLeaving& leaving);

} // namespace qm::consolekit
