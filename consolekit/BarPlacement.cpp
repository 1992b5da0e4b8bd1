// A dockable bar's placement memory.
#include "consolekit/BarPlacement.h"

namespace qm::consolekit {

using qm::gui::alNone;

void TBarPlacement::RecordPlacement(TAbsLocation slipLocation, const TRect& rect)
{
    if (slipLocation != CurrentLocation) {
        if ((slipLocation == alNone) == (ReturnLocation == alNone)) {
            ToggleRect = CurrentRect;
            ReturnLocation = CurrentLocation;
        }
        CurrentLocation = slipLocation;
    }
    CurrentRect = rect;
}

std::optional<TToggleTarget> TBarPlacement::ToggleDocking(TBarHolderKind holder, TAbsLocation slipLocation,
                                                          const TRect& rect)
{
    if (holder == TBarHolderKind::Other)
        return std::nullopt;
    RecordPlacement(slipLocation, rect);
    TToggleTarget target;
    if (holder == TBarHolderKind::EdgeSlip && CurrentLocation != alNone) {
        target.Location = alNone;
        ReturnLocation = CurrentLocation;
    } else if (holder == TBarHolderKind::FloatingSlip && CurrentLocation == alNone && ReturnLocation != alNone) {
        target.Location = ReturnLocation;
        ReturnLocation = alNone;
    } else {
        return std::nullopt;
    }
    if (ToggleRect != kUnset)
        target.Rect = ToggleRect;
    ToggleRect = CurrentRect;
    return target;
}

} // namespace qm::consolekit
