// The harbour's records of the bars it manages (TDCBData) and what it computes from them without a window: the
// records' order, the toolbars menu's items (one check item per bar, at most ten), the bar a toolbars command
// names, the next free bar id, and the strip around a bar where a right click opens the toolbars menu.
#pragma once

#include "gui/model/FrameLayout.h"
#include "gui/model/Geometry.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::gui {
class TDockingSlip;
}

namespace qm::consolekit {

using qm::gui::TAbsLocation;
using qm::gui::TPoint;
using qm::gui::TRect;

class TDockableControlBarEx;

/// One managed bar: the bar and the slip that holds it (null for a bar in no slip), neither owned; the bar
/// window's rectangle (screen) and text when the record was made.
struct TDCBData {
    /// The longest title a record keeps.
    static constexpr std::size_t kMaxTitle = 254;

    TDockableControlBarEx* Bar = nullptr;
    qm::gui::TDockingSlip* Slip = nullptr;
    TRect Rect;
    std::string Title;

    /// A window text cut to the record's length.
    static std::string TitleOf(std::string_view windowText);
};

/// What orders the records: the bar's sort flag and its window id.
struct TDCBOrderKey {
    bool Sorted = true;
    int Id = 0;
};

/// Where a new record goes among records already in order: bars with the sort flag first, each group by
/// ascending window id; after the records of its group with an id not larger than its own.
std::size_t RecordInsertPosition(std::span<const TDCBOrderKey> records, TDCBOrderKey key);

/// The toolbars menu's first command; bar i of the records is command 20150 + i.
inline constexpr int kFirstToolbarCommand = 20150;
/// The toolbars menu lists at most this many bars.
inline constexpr int kMaxToolbarsListed = 10;

/// How many bars the toolbars menu lists.
int ToolbarsListed(int recordCount);
/// The text of bar i's item: "&i title", "&i Toolbar" for a bar without a title.
std::string ToolbarsMenuItemText(int index, std::string_view title);
/// The record index of a toolbars command, or none when the command lists no bar.
std::optional<int> ToolbarIndexOfCommand(int command, int recordCount);

/// The smallest bar id from 1 to 9999 that no bar uses; -1 when all are used.
int NewBarId(std::span<const int> usedIds);

/// Where a right click finds a bar: a floating bar's rectangle; a top or bottom bar's rectangle stretched to the
/// frame window's left and right; a left or right bar's stretched to the top and bottom of the frame's client
/// window (all in screen coordinates).
TRect BarStripArea(TAbsLocation location, const TRect& barRect, const TRect& frameRect, const TRect& clientRect);

} // namespace qm::consolekit
