// The grid layout of an edge slip: its bars stand in lines along the edge, neighbours overlapping by 2 pixels,
// pushed aside when a bar is dropped among them and wrapped into a new line when the edge is too short. Plain
// C++: the slip gives each bar's window handle and rectangle and applies the moves and the thickness it gets
// back. One layout object serves one layout pass.
#pragma once

#include "gui/model/FrameLayout.h"
#include "gui/model/Geometry.h"
#include "gui/model/WinTypes.h"

#include <memory>
#include <span>
#include <vector>

namespace qm::consolekit {

using qm::gui::HWND;
using qm::gui::TAbsLocation;
using qm::gui::TPoint;
using qm::gui::TRect;
using qm::gui::TSize;

/// A bar of the slip as the layout sees it: its window and its rectangle in the slip's client coordinates.
struct TGridBar {
    HWND Window = 0;
    TRect Rect;
    bool Visible = true;
};

/// A bar to move to a new top-left corner (slip client coordinates), without sizing or activation.
struct TGridMove {
    HWND Window = 0;
    TPoint TopLeft;

    friend bool operator==(const TGridMove&, const TGridMove&) = default;
};

/// What a layout pass gives the slip: the bars to move and the slip's new thickness (its client height for a
/// top or bottom slip, its client width for a left or right one).
struct TGridResult {
    std::vector<TGridMove> Moves;
    int Thickness = 0;
};

struct TGridLine;

/// One bar in the grid. Position runs along the line (x in a top or bottom slip, y in a left or right one),
/// the line coordinate across the lines.
struct TGridItem {
    HWND Window = 0;
    int Position = 0;
    int LineCoordinate = 0;
    int Length = 0;
    int Thickness = 0;
    TGridLine* Line = nullptr;
    TGridItem* Next = nullptr;
    TGridItem* Previous = nullptr;
    /// Where the bar stands now, to tell which bars move.
    TPoint Origin;
};

/// A line of bars, as thick as its thickest bar; lines are ordered by coordinate.
struct TGridLine {
    int Coordinate = 0;
    int Thickness = 0;
    TGridItem* First = nullptr;
    TGridLine* Next = nullptr;
    TGridLine* Previous = nullptr;
};

/// Only visible bars take a place (the bar being placed always does). Neighbouring bars overlap by 2 pixels:
/// an item starts at least at the previous item's position + length - 2, the first of a line at -2 or right of
/// it; the first line lies at -2 and each next line at the previous coordinate + thickness - 2.
class TGridLayout {
public:
    /// slipSize: the slip window's size, which gives the usable length of a line.
    TGridLayout(TAbsLocation location, TSize slipSize);
    TGridLayout(const TGridLayout&) = delete;
    TGridLayout& operator=(const TGridLayout&) = delete;
    ~TGridLayout();

    /// The usable length of a line: a top or bottom slip's width; a left or right slip's height - 4; at least 0.
    static int UsableLength(TAbsLocation location, TSize slipSize);

    /// A bar dropped or moved (placing, at its rectangle in bars): it chooses its line by where it was dropped,
    /// pushes its neighbours aside, and the bars that no longer fit wrap into the next line. A placing window
    /// that is not among the bars lays the slip out whole.
    TGridResult Layout(std::span<const TGridBar> bars, HWND placing);
    /// Lays every bar out afresh from the start of the first line, wrapping where a line is full. Bars start
    /// from equal places, so they stand in the reverse of the order given: a slip passes its children top of
    /// the z-order first, which puts the oldest bar first.
    TGridResult ReLayout(std::span<const TGridBar> bars);

    TGridLine* FirstLine() const { return m_firstLine; }

private:
    bool Horizontal() const;
    TGridItem& MakeItem(const TGridBar& bar);
    void Build(std::span<const TGridBar> bars, HWND placing, bool fromStart);
    void AddToLine(TGridItem& item, int coordinate);
    TGridLine& LineAt(int coordinate);
    void Unlink(TGridItem& item);
    void RecomputeThickness(TGridLine& line);
    int PlaceLine(const TGridItem& item) const;
    void PushLeft(TGridItem& item);
    void PushRight(TGridItem& item, bool bounded);
    void ResolveLeft(TGridItem& item);
    TGridItem* Settle(TGridLine& line, TGridItem& item);
    void Wrap(TGridLine* line, TGridItem* overflow);
    int Compact();
    TGridResult Apply(int thickness) const;

    TGridLine* m_firstLine = nullptr;
    HWND m_placing = 0;
    TGridItem* m_placingItem = nullptr;
    TAbsLocation m_location;
    int m_limit;
    std::vector<std::unique_ptr<TGridItem>> m_items;
    std::vector<std::unique_ptr<TGridLine>> m_lines;
};

} // namespace qm::consolekit
