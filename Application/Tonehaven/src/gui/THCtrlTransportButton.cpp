/*
 * Two multi-part buttons, each a single image whose clickable parts are found by looking up the
 * mouse point in a byte map. The maps are computed once, with slanted borders between the parts,
 * and RegionAt turns their bytes into region numbers. In both classes 0 means a point inside the
 * frame but on no part, and -1 a point outside the frame; the mouse handlers ignore 0 but carry on
 * with -1. The transport button follows the pointer during a press and reports a value only when
 * it is released on the part where it began, while the from/to button reports the part under the
 * pointer on press or on release, depending on m_reportOnPress.
 */
#include "gui/THCtrlTransportButton.h"

#include <array>

namespace Tonehaven {
namespace {

// The region masks: regions side by side, neighbours meeting on slanted borders.
template <int W, int H, int Size>
struct RegionMap {
    // Zero-filled, so whatever the builders leave unwritten counts as no region.
    std::array<signed char, Size> bytes{};
};

// A border running from x0 at the top row to x1 at the bottom row of the band top … bottom.
int border(int x0, int x1, int y, int top, int bottom) { return x0 + (x1 - x0) * (y - top) / (bottom - top); }

// Built on the first call and kept for the life of the program, so pointers into it stay valid.
const auto& transportMap() {
    static const auto map = [] {
        RegionMap<kTransportMapWidth, kTransportMapHeight, kTransportMapWidth * kTransportMapHeight + 1> m;
        const signed char codes[4] = {-37, -40, -39, -38};
        for (int y = 7; y <= 102; ++y) {
            // Each part ends where the next one starts, leaving no gap or overlap. At row 54 the
            // second border is 58 + 4 * 47 / 95, which is 59.
            const int starts[5] = {20, border(58, 62, y, 7, 102), border(99, 102, y, 7, 102),
                                   border(137, 140, y, 7, 102), 179};
            for (int r = 0; r < 4; ++r)
                for (int x = starts[r]; x < starts[r + 1]; ++x)
                    m.bytes[static_cast<size_t>(x + y * kTransportMapWidth)] = codes[r];
        }
        return m;
    }();
    return map.bytes;
}

const auto& fromToMap() {
    static const auto map = [] {
        RegionMap<kFromToMapWidth, kFromToMapHeight, kFromToMapWidth * kFromToMapHeight> m;
        for (int y = 2; y <= 42; ++y) {
            // Pixels left of the split get 3 and the others 2. At row 22 the split is 100, so x 99
            // is the left part.
            const int split = border(99, 102, y, 2, 42);
            for (int x = 21; x <= 178; ++x)
                m.bytes[static_cast<size_t>(x + y * kFromToMapWidth)] = x < split ? 3 : 2;
        }
        return m;
    }();
    return map.bytes;
}

// The map byte at p; 0 where the map does not reach (a frame larger than the artwork's).
signed char mapByte(const signed char* map, int mapWidth, int mapHeight, juce::Point<int> p) {
    if (p.x < 0 || p.y < 0 || p.x >= mapWidth || p.y >= mapHeight)
        return 0;
    return map[p.x + p.y * mapWidth];
}

}  // namespace

const signed char* const s_aiTransportButtonMap = transportMap().data();
const signed char* const s_aiFromToButtonMap = fromToMap().data();

}  // namespace Tonehaven

using namespace Tonehaven;

// ---- transport ----------------------------------------------------------------------------

CTHCtrlTransportButton::CTHCtrlTransportButton(const juce::String& name) : juce::Component(name) { setOpaque(true); }

int CTHCtrlTransportButton::RegionAt(juce::Point<int> p) const {
    if (p.x < 0 || p.y < 0 || p.x >= m_frameWidth || p.y >= m_frameHeight)
        return -1;
    const int byte = mapByte(s_aiTransportButtonMap, kTransportMapWidth, kTransportMapHeight, p);
    // Indexed by byte + 40: -40, -39, -38 and -37 give 2, 3, 4 and 1. With the order of the codes
    // in the map, the parts read 1 to 4 from left to right.
    static constexpr int kRegions[4] = {2, 3, 4, 1};
    return byte >= -40 && byte <= -37 ? kRegions[byte + 40] : 0;
}

void CTHCtrlTransportButton::mouseDown(const juce::MouseEvent& e) {
    if (!isEnabled() || isRightButton(e))
        return;
    m_pressed = true;
    const int region = RegionAt(e.getPosition());
    if (region == 0)
        return;
    if (m_listener != nullptr) {
        m_pressedRegion = m_dragRegion = region;
        m_draggedOut = false;
        // Only the two outer parts report the press itself; the inner ones are heard of on
        // release.
        if (region == 1 || region == 4)
            m_listener->OnTfcComponentMouseDown(this, e);
    }
    if (m_repaintOnPress)
        repaint();
}

// Reports only when the pointer leaves the pressed part or comes back to it. After a press on 1,
// moving to 2 reports, going on to 3 is silent, and returning to 1 reports again. Points on no
// part are skipped, so the last known part stays in force.
void CTHCtrlTransportButton::mouseDrag(const juce::MouseEvent& e) {
    if (!isEnabled() || isRightButton(e) || m_listener == nullptr)
        return;
    const int region = RegionAt(e.getPosition());
    if (region == 0 || region == m_dragRegion)
        return;
    if (m_dragRegion == m_pressedRegion) {
        m_draggedOut = true;
        m_listener->OnTfcComponentMouseDrag(this, e);
        repaint();
    }
    m_dragRegion = region;
    if (m_dragRegion == m_pressedRegion) {
        m_draggedOut = false;
        m_listener->OnTfcComponentMouseDrag(this, e);
        repaint();
    }
}

void CTHCtrlTransportButton::mouseUp(const juce::MouseEvent& e) {
    if (!isEnabled() || isRightButton(e))
        return;
    m_pressed = false;
    m_draggedOut = false;
    const int region = RegionAt(e.getPosition());
    if (region == 0)
        return;
    if (m_listener != nullptr) {
        // Compared before m_pressedRegion is cleared below; releasing on another part cancels the
        // click.
        if (m_reportMode == 0 && region == m_pressedRegion)
            m_listener->OnTfcComponentValueChanged(this, region);
        if (m_repaintOnPress)
            repaint();
        m_pressedRegion = 0;
    }
}

int CTHCtrlTransportButton::CurrentFrame() const {
    if (m_pressed) {
        // In mode 0 the parts 1 to 4 use frames 6 to 9, otherwise frames 1 to 4.
        int frame = m_pressedRegion + (m_pressedFrameMode == 0 ? 5 : 0);
        // The corrections bring every part to the frame of part 3: 4 - 1, 2 + 1 and 1 + 2 are all
        // 3, or 8 in mode 0.
        if (m_draggedOut)
            frame += m_pressedRegion == 4 ? -1 : m_pressedRegion == 2 ? 1 : m_pressedRegion == 1 ? 2 : 0;
        return frame;
    }
    switch (m_idleState) {
        // These are the pressed frames of parts 1, 2 and 4 in both modes; as idle states they show
        // frame 0, while 3 and 8 stay as they are.
        case 1: case 2: case 4: case 6: case 7: case 9: return 0;
        default: return m_idleState;
    }
}

void CTHCtrlTransportButton::paint(juce::Graphics& g) {
    if (!m_image.isValid() || m_frameCount <= 0 || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    // A frame past the strip draws nothing rather than reading outside it.
    FrameStrip::draw(g, m_image, CurrentFrame(), m_frameWidth, m_frameHeight, m_frameCount, getLocalBounds());
}

void CTHCtrlTransportButton::enablementChanged() {
    const juce::MessageManagerLock lock;
    if (!lock.lockWasGained())
        return;
    // Half-transparent painting while disabled needs the parent drawn behind, so the opaque flag
    // follows the enabled state.
    setOpaque(isEnabled());
    repaint();
}

// ---- from/to ------------------------------------------------------------------------------

CTHCtrlFromToPlayButton::CTHCtrlFromToPlayButton(const juce::String& name) : juce::Component(name) {
    setOpaque(true);
}

int CTHCtrlFromToPlayButton::RegionAt(juce::Point<int> p) const {
    if (p.x < 0 || p.y < 0 || p.x >= m_frameWidth || p.y >= m_frameHeight)
        return -1;
    // The left part of the map, byte 3, is region 2 and the right part, byte 2, is region 1.
    switch (mapByte(s_aiFromToButtonMap, kFromToMapWidth, kFromToMapHeight, p)) {
        case 3: return 2;
        case 2: return 1;
        default: return 0;
    }
}

void CTHCtrlFromToPlayButton::mouseDown(const juce::MouseEvent& e) {
    if (!isEnabled() || isRightButton(e))
        return;
    m_pressed = true;
    const int region = RegionAt(e.getPosition());
    if (region == 0)
        return;
    if (m_listener != nullptr) {
        m_listener->OnTfcComponentBeginEdit(this);
        if (m_reportOnPress == 1)
            m_listener->OnTfcComponentValueChanged(this, region);
    }
    if (m_repaintOnPress)
        repaint();
    // Setting this after repaint is fine because repaint only schedules the painting, which
    // happens later.
    m_pressedRegion = region;
}

void CTHCtrlFromToPlayButton::mouseUp(const juce::MouseEvent& e) {
    if (!isEnabled() || isRightButton(e))
        return;
    m_pressed = false;
    const int region = RegionAt(e.getPosition());
    if (region == 0)
        return;
    // The value tells where the button was released, whichever part was pressed; a release outside
    // the frame gives -1.
    const double value = region == -1 ? -1.0 : region == 1 ? 1.0 : 2.0;
    if (m_listener != nullptr) {
        m_listener->OnTfcComponentEndEdit(this);
        if (m_reportOnPress == 0)
            m_listener->OnTfcComponentValueChanged(this, value);
    }
    if (m_repaintOnPress)
        repaint();
}

void CTHCtrlFromToPlayButton::paint(juce::Graphics& g) {
    if (!m_image.isValid() || m_frameCount <= 0 || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    // The clamp also covers a press outside the frame, where the region is -1 and frame 0 is
    // drawn.
    const int frame = juce::jlimit(0, m_frameCount - 1, m_pressed ? m_pressedRegion : m_idleFrame);
    FrameStrip::draw(g, m_image, frame, m_frameWidth, m_frameHeight, m_frameCount, getLocalBounds());
}

void CTHCtrlFromToPlayButton::enablementChanged() {
    const juce::MessageManagerLock lock;
    if (!lock.lockWasGained())
        return;
    setOpaque(isEnabled());
    repaint();
}
