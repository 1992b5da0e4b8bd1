// Customise mode's drag-and-drop of gadgets.
#include "consolekit/CustomiseDrop.h"

#include "gui/model/Messages.h"

namespace qm::consolekit {

namespace {

// A move that would put the gadget back where it stands.
bool IsOwnPlace(const TDragState& drag)
{
    if (drag.Target != drag.SelectedBar || !drag.Position)
        return false;
    const TGadget* reference = drag.Position->Reference;
    if (reference == drag.Selected)
        return true;
    if (drag.Position->Placement == TGadgetWindowCore::After)
        return drag.Target->NextGadget(*reference) == drag.Selected;
    return drag.Target->PrevGadget(*reference) == drag.Selected;
}

TDropOperation OverABar(const TDragState& drag)
{
    if (drag.Kind == TSelectionKind::Descriptor)
        return TDropOperation::Copy;
    TDropOperation op = drag.ControlDown ? TDropOperation::Copy : TDropOperation::Move;
    const TGadgetDesc* desc = drag.Selected == nullptr ? nullptr : DescriptorOf(*drag.Selected);
    if (desc != nullptr) {
        if ((desc->Attributes & kAttrAlwaysMove) != 0 || desc->Kind == kKindControl)
            op = TDropOperation::Move;
        if ((desc->Attributes & kAttrNoDrop) != 0)
            op = TDropOperation::None;
    }
    if (op == TDropOperation::Move && IsOwnPlace(drag))
        return TDropOperation::None;
    return op;
}

} // namespace

TDropOperation DropOperation(const TDragState& drag)
{
    if (drag.Kind == TSelectionKind::None)
        return TDropOperation::None;
    if (drag.Target != nullptr)
        return OverABar(drag);
    if (drag.Kind != TSelectionKind::Gadget || drag.Selected == nullptr)
        return TDropOperation::None;
    const TGadgetDesc* desc = DescriptorOf(*drag.Selected);
    if (desc != nullptr && (desc->Attributes & (kAttrNoDelete | kAttrNoDrop)) != 0)
        return TDropOperation::None;
    return TDropOperation::Remove;
}

bool ShowsMarker(TDropOperation operation, const TDragState& drag)
{
    return (operation == TDropOperation::Move || operation == TDropOperation::Copy) && drag.Position.has_value();
}

int DragCursorFor(TDropOperation operation)
{
    switch (operation) {
    case TDropOperation::Move:
        return kMoveCursorId;
    case TDropOperation::Copy:
        return kCopyCursorId;
    case TDropOperation::Remove:
        return kRemoveCursorId;
    case TDropOperation::None:
        break;
    }
    return qm::gui::IDC_NO;
}

TGadget* PerformDrop(TDropOperation operation, const TDragState& drag, TPoint point, TBarDirection targetDirection,
                     const TGadgetLeaving& leaving)
{
    if (operation == TDropOperation::Remove) {
        if (drag.Selected != nullptr && drag.SelectedBar != nullptr)
            RemoveGadgetByRules(*drag.SelectedBar, *drag.Selected, leaving);
        return nullptr;
    }
    if (operation == TDropOperation::None || drag.Target == nullptr || !drag.Position)
        return nullptr;
    std::unique_ptr<TGadget> gadget;
    std::optional<TDropPosition> position = drag.Position;
    if (operation == TDropOperation::Move && drag.Kind == TSelectionKind::Gadget) {
        if (drag.Selected == nullptr || drag.SelectedBar == nullptr)
            return nullptr;
        gadget = RemoveGadgetByRules(*drag.SelectedBar, *drag.Selected, leaving);
        if (gadget == nullptr)
            return nullptr;
        position = DropPosition(*drag.Target, point, targetDirection);
    } else if (TheGadgetDescriptors != nullptr) {
        const int id = drag.Kind == TSelectionKind::Gadget && drag.Selected != nullptr ? drag.Selected->GetId()
                                                                                       : drag.SelectedId;
        gadget = TheGadgetDescriptors->CreateGadget(id);
    }
    if (gadget == nullptr)
        return nullptr;
    if (!position)
        return InsertGadgetByRules(*drag.Target, std::move(gadget), TGadgetWindowCore::After, nullptr, leaving);
    return InsertGadgetByRules(*drag.Target, std::move(gadget), position->Placement, position->Reference, leaving);
}

} // namespace qm::consolekit
