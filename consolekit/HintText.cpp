// Hint texts of the kit.
#include "consolekit/HintText.h"

namespace qm::consolekit {

namespace {

// The label without its mnemonic: the first single '&' goes, each "&&" becomes "&".
std::string WithoutMnemonic(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool removed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
            continue;
        }
        if (removed)
            out += '&';
        removed = true;
    }
    return out;
}

} // namespace

std::string HintTextFromLabel(std::string_view label, bool hintAccelerators, std::size_t size)
{
    if (size == 0)
        return {};
    bool takeAccelerator = true;
    if (label.size() > size - 1) {
        label = label.substr(0, size - 1);
        takeAccelerator = false;
    }
    std::size_t cut = label.find('\t');
    if (cut == std::string_view::npos)
        cut = label.find('\b');
    std::string_view accelerator;
    if (cut != std::string_view::npos) {
        accelerator = label.substr(cut + 1);
        label = label.substr(0, cut);
    }
    while (!label.empty() && label.back() == '.')
        label.remove_suffix(1);
    std::string text = WithoutMnemonic(label);
    if (hintAccelerators && takeAccelerator && !accelerator.empty() && text.size() + accelerator.size() + 3 < size)
        text += " (" + std::string(accelerator) + ")";
    return text;
}

std::string FilterHintText(std::string text, THintText kind, const THintOptions& options)
{
    if (kind != qm::gui::htTooltip)
        return text;
    if (!options.ShowTooltips)
        return {};
    std::size_t at = text.find('\t');
    if (at == std::string::npos)
        at = text.find('\a');
    if (at == std::string::npos)
        at = text.find('\b');
    if (at == std::string::npos)
        return text;
    if (options.ShowShortcutKeys)
        text[at] = ' ';
    else
        text.resize(at);
    return text;
}

} // namespace qm::consolekit
