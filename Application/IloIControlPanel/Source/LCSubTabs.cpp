/*
 * Wraps each page in a tab component that owns it; the page becomes a visible child only once
 * initialise has run placeContent, so a wrapper needs that call before it is shown.
 */
#include "LCSubTabs.h"

#include "IloIViewComponent.h"
#include "LatencyAdjustViewComponent.h"
#include "VividViewComponent.h"

LCSubTabBase::LCSubTabBase(std::unique_ptr<juce::Component> content) : m_content(std::move(content)) {}

LCSubTabBase::~LCSubTabBase() { m_content.reset(); }

void LCSubTabBase::placeContent() {
    if (!m_content)
        return;
    addAndMakeVisible(*m_content);
    m_content->setBounds(15, 15, 604, 453);
}

void LCSubTabBase::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black); }

LCVividViewSubTab::LCVividViewSubTab(std::weak_ptr<VividControl> control)
    : LCSubTabBase(std::make_unique<VividViewComponent>(std::move(control))) {}

// The cast holds because the constructor gave the base exactly this type, and the base has no way
// to swap it.
VividViewComponent& LCVividViewSubTab::page() const { return static_cast<VividViewComponent&>(*content()); }

LCLatencyAdjustViewComponentSubTab::LCLatencyAdjustViewComponentSubTab(std::weak_ptr<VividControl> control)
    : LCSubTabBase(std::make_unique<LatencyAdjustViewComponent>(std::move(control))) {}

// Passed on so that the page checks for the plug-in at once instead of at its next 50 ms tick.
void LCLatencyAdjustViewComponentSubTab::broughtToFront() { page().broughtToFront(); }

LatencyAdjustViewComponent& LCLatencyAdjustViewComponentSubTab::page() const {
    return static_cast<LatencyAdjustViewComponent&>(*content());
}

LCIloIViewSubTab::LCIloIViewSubTab(std::unique_ptr<IloIViewComponent> page) : LCSubTabBase(std::move(page)) {}

IloIViewComponent& LCIloIViewSubTab::page() const { return static_cast<IloIViewComponent&>(*content()); }
