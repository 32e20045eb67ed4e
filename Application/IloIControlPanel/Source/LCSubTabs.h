#pragma once
// The pages of the main view's tabs, each in a wrapper that owns it, paints black behind it and
// places it 15 pixels in from the tab's corner.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "VividControl.h"

class IloIViewComponent;
class LatencyAdjustViewComponent;
class VividViewComponent;

class LCSubTabBase : public juce::Component {
public:
    ~LCSubTabBase() override;
    // Places the content at 15, 15, 604, 453 and shows it.
    virtual void initialise() = 0;
    juce::Component* content() const noexcept { return m_content.get(); }
    void paint(juce::Graphics& g) override;

protected:
    explicit LCSubTabBase(std::unique_ptr<juce::Component> content);
    void placeContent();

private:
    std::unique_ptr<juce::Component> m_content;
};

class LCVividViewSubTab : public LCSubTabBase {
public:
    explicit LCVividViewSubTab(std::weak_ptr<VividControl> control);
    void initialise() override { placeContent(); }
    VividViewComponent& page() const;
};

class LCLatencyAdjustViewComponentSubTab : public LCSubTabBase {
public:
    explicit LCLatencyAdjustViewComponentSubTab(std::weak_ptr<VividControl> control);
    void initialise() override { placeContent(); }
    void broughtToFront() override;
    LatencyAdjustViewComponent& page() const;
};

class LCIloIViewSubTab : public LCSubTabBase {
public:
    explicit LCIloIViewSubTab(std::unique_ptr<IloIViewComponent> page);
    void initialise() override { placeContent(); }
    IloIViewComponent& page() const;
};
