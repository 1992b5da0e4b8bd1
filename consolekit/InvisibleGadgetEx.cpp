// The placeholder gadget.
#include "consolekit/InvisibleGadgetEx.h"

namespace qm::consolekit {

TInvisibleGadgetEx::TInvisibleGadgetEx()
    : TGadget(kPlaceholderId, None)
{
    SetEnabled(false);
    SetVisible(true);
    SetShrinkWrap(false, false);
    SetSize({kPlaceholderSize, kPlaceholderSize});
}

void TInvisibleGadgetEx::Paint(qm::gui::TDC&)
{}

void TInvisibleGadgetEx::PaintBorder(qm::gui::TDC&)
{}

} // namespace qm::consolekit
