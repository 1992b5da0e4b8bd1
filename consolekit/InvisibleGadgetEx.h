// TInvisibleGadgetEx: the placeholder gadget that keeps a bar with no other visible gadget 22 x 22 pixels large
// and a place to drop gadgets on; it paints nothing.
#pragma once

#include "consolekit/GadgetDescriptors.h"

namespace qm::consolekit {

/// Id 20110, no border, disabled, visible, a fixed size of 22 x 22 pixels (no shrink-wrapping).
class TInvisibleGadgetEx : public TGadget {
public:
    TInvisibleGadgetEx();

    void Paint(qm::gui::TDC& dc) override;
    void PaintBorder(qm::gui::TDC& dc) override;
};

} // namespace qm::consolekit
