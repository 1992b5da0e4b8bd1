// The border a kit button shows: by the kit's flat style switch (buttons without a border until the mouse is
// over them), its enabled state, hot tracking, and whether it is pressed or down. In flat style the border only
// changes what is drawn: its width stays fixed, so hovering never resizes a button or lays its bar out again.
#pragma once

#include "gui/model/Gadget.h"

namespace qm::consolekit {

/// The kit's flat button style, one switch for the process; off at start.
bool GetFlatStyle();
void SetFlatStyle(bool on);

/// What the border of a button depends on.
struct TButtonLook {
    bool FlatStyle = false;
    bool Enabled = true;
    /// The mouse is over the button (flat style tracks it).
    bool Hot = false;
    /// The button shows pressed while the left button is held over it.
    bool Pressed = false;
    /// Its state is down.
    bool Down = false;
};

/// Without flat style: button down while pressed or down, else button up. In flat style: none when disabled;
/// when hot, recessed while pressed or down, else raised; when not hot, recessed only while down.
qm::gui::TGadget::TBorderStyle ComputeBorderStyle(const TButtonLook& look);

/// The fixed width of each side of a button's border: 1 pixel in flat style, 2 without.
int ButtonBorderWidth(bool flatStyle);

} // namespace qm::consolekit
