// The kit buttons' border table.
#include "consolekit/ButtonBorders.h"

#include "gui/model/GuiState.h"

namespace qm::consolekit {

using qm::gui::TGadget;

namespace {

struct FlatStyleSwitch {
    bool On = false;
};

} // namespace

bool GetFlatStyle()
{
    return qm::gui::GuiState().Part<FlatStyleSwitch>().On;
}

void SetFlatStyle(bool on)
{
    qm::gui::GuiState().Part<FlatStyleSwitch>().On = on;
}

TGadget::TBorderStyle ComputeBorderStyle(const TButtonLook& look)
{
    if (!look.FlatStyle)
        return look.Pressed || look.Down ? TGadget::ButtonDn : TGadget::ButtonUp;
    if (!look.Enabled)
        return TGadget::None;
    if (look.Hot)
        return look.Pressed || look.Down ? TGadget::Recessed : TGadget::Raised;
    return look.Down ? TGadget::Recessed : TGadget::None;
}

int ButtonBorderWidth(bool flatStyle)
{
    return flatStyle ? 1 : 2;
}

} // namespace qm::consolekit
