// Hint texts of the kit: a bitmap menu item's label made into a tooltip ("&Open...\tCtrl+O" gives
// "Open (Ctrl+O)"), and the harbour's filter that shows or hides the shortcut keys of tooltips.
#pragma once

#include "gui/model/Accelerator.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::consolekit {

using qm::gui::THintText;

/// The size of the text buffer a frame's hint text fills, with its terminating NUL.
inline constexpr std::size_t kHintBufferSize = 256;

/// The tooltip text of a menu label: the label is cut at its first TAB (else at its first backspace), the part
/// after the cut being the accelerator; trailing dots go, the first single '&' goes and "&&" becomes "&". With
/// hintAccelerators and a non-empty accelerator that fits (text + accelerator + 3 < size), " (accelerator)" is
/// appended. A label that does not fit in size - 1 characters is cut to them and gets no accelerator.
std::string HintTextFromLabel(std::string_view label, bool hintAccelerators, std::size_t size = kHintBufferSize);

/// The harbour's options for hint texts.
struct THintOptions {
    bool ShowTooltips = true;
    bool ShowShortcutKeys = true;
};

/// The harbour's filter of a hint text: tooltips (kind 2) are emptied while tooltips are off; otherwise the
/// first TAB of a tooltip, else its first character 7, else its first backspace, becomes a space while shortcut
/// keys are shown and ends the text while they are not. Status texts pass unchanged.
std::string FilterHintText(std::string text, THintText kind, const THintOptions& options);

} // namespace qm::consolekit
