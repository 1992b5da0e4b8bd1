// A kit bar without a window for tests: a registry with buttons 101 to 109 (attributes 0x30, 16 x 15 glyphs)
// installed as TheGadgetDescriptors, and a gadget window model filled from a short picture ("B1 S B2": buttons
// 101 and 102 around a separator, "P" the placeholder, a lower-case "b" a hidden button, "|" after a token ends
// its row).
#pragma once

#include "consolekit/GadgetDescriptors.h"
#include "gui/model/GadgetWindowCore.h"
#include "gui/model/tests/FakeGadgetHost.h"

#include <sstream>
#include <string>
#include <vector>

namespace qm::consolekit::test {

class KitBar {
public:
    explicit KitBar(qm::gui::TGadgetWindowCore::TTileDirection direction = qm::gui::TGadgetWindowCore::Horizontal)
        : Bar(Host, direction)
    {
        Host.Client = {300, 30};
    }

    /// Appends the gadgets of a picture and lays the bar out.
    void Fill(const std::string& picture)
    {
        std::istringstream in(picture);
        std::string token;
        while (in >> token) {
            bool endOfRow = token.back() == '|';
            if (endOfRow)
                token.pop_back();
            const char kind = token[0];
            int id = 0;
            if (kind == 'B' || kind == 'b')
                id = 100 + std::stoi(token.substr(1));
            else if (kind == 'P')
                id = kPlaceholderId;
            std::unique_ptr<TGadget> g = TheGadgetDescriptors->CreateGadget(id);
            g->SetVisible(kind != 'b');
            g->SetEndOfRow(endOfRow);
            Bar.Insert(std::move(g));
        }
        Bar.LayoutSession();
    }

    TGadget* At(int index) const
    {
        TGadget* g = Bar.FirstGadget();
        for (int i = 0; i < index && g != nullptr; ++i)
            g = Bar.NextGadget(*g);
        return g;
    }

    /// The bar as a picture.
    std::string Picture() const
    {
        std::string s;
        for (TGadget* g = Bar.FirstGadget(); g != nullptr; g = Bar.NextGadget(*g)) {
            if (!s.empty())
                s += ' ';
            if (g->GetId() == kPlaceholderId)
                s += 'P';
            else if (g->GetId() == 0)
                s += 'S';
            else
                s += (g->IsVisible() ? "B" : "b") + std::to_string(g->GetId() - 100);
        }
        return s;
    }

    qm::gui::test::FakeGadgetHost Host;
    qm::gui::TGadgetWindowCore Bar;
};

/// Installs a registry with the buttons 101 to 109 as TheGadgetDescriptors for the fixture's life.
class KitRegistry {
public:
    KitRegistry()
    {
        for (int id = 101; id <= 109; ++id)
            Registry.Add(std::make_unique<TButtonGadgetDesc>(1, id, TButtonGadget::Command, true, TButtonGadget::Up,
                                                             false, 0x30)); // as the console's buttons
        Registry.Normalise();
        TheGadgetDescriptors = &Registry;
    }

    ~KitRegistry() { TheGadgetDescriptors = nullptr; }

    KitRegistry(const KitRegistry&) = delete;
    KitRegistry& operator=(const KitRegistry&) = delete;

    TGadgetDescriptors Registry;
};

} // namespace qm::consolekit::test
