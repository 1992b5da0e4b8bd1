#include "consolekit/ButtonBorders.h"

#include "gui/model/GuiState.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::consolekit {
namespace {

using G = qm::gui::TGadget;

TEST(ButtonBordersTest, BorderFollowsFlatStyleEnabledHotAndPressed)
{
    struct Case {
        TButtonLook Look;
        G::TBorderStyle Want;
    };

    // {flat, enabled, hot, pressed, down}
    const std::vector<Case> cases = {
            {{false, true, false, false, false}, G::ButtonUp},
            {{false, false, true, false, false}, G::ButtonUp},
            {{false, true, false, true, false}, G::ButtonDn},
            {{false, false, false, false, true}, G::ButtonDn},
            {{true, false, true, true, true}, G::None},
            {{true, false, false, false, true}, G::None},
            {{true, true, true, false, false}, G::Raised},
            {{true, true, true, true, false}, G::Recessed},
            {{true, true, true, false, true}, G::Recessed},
            {{true, true, false, false, true}, G::Recessed},
            {{true, true, false, false, false}, G::None},
            // Pressed but the mouse has left (the capture holds): not down, so no border.
            {{true, true, false, true, false}, G::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flat " << c.Look.FlatStyle << " enabled " << c.Look.Enabled << " hot "
                                        << c.Look.Hot << " pressed " << c.Look.Pressed << " down " << c.Look.Down);
        EXPECT_EQ(ComputeBorderStyle(c.Look), c.Want);
    }
}

TEST(ButtonBordersTest, BorderWidthDependsOnlyOnFlatStyle)
{
    EXPECT_EQ(ButtonBorderWidth(true), 1);
    EXPECT_EQ(ButtonBorderWidth(false), 2);
}

TEST(ButtonBordersTest, FlatStyleIsOneSwitchOffAtStart)
{
    qm::gui::GuiState().Reset();
    EXPECT_FALSE(GetFlatStyle());
    SetFlatStyle(true);
    EXPECT_TRUE(GetFlatStyle());
    qm::gui::GuiState().Reset();
    EXPECT_FALSE(GetFlatStyle());
}

} // namespace
} // namespace qm::consolekit
