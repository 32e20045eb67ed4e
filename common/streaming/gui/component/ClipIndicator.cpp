/*
 * Turns meter values into the light's state, and that state into a colour. Both setValue overloads
 * let a clip through at once and keep it until the hold time has passed; the one that takes a
 * signal type also enters the light in the shared blink timer or takes it out. A timer tick copies
 * its phase into the lights in state 2, and currentColour reads that copy when the light is
 * painted.
 */
#include "component/ClipIndicator.h"

#include "component/MeterClock.h"

const std::array<juce::Colour, 5> ClipIndicator::sColour = {juce::Colour(0xff2e1e1d), juce::Colour(0xff4050ff),
                                                           juce::Colour(0xffb0b0b0), juce::Colour(0xffffff00),
                                                           juce::Colour(0xffff0000)};

ClipIndicator::BlinkTimer* ClipIndicator::BlinkTimer::s_instance = nullptr;

ClipIndicator::BlinkTimer* ClipIndicator::BlinkTimer::getInstance()
{
    if (s_instance == nullptr)
        s_instance = new BlinkTimer();
    return s_instance;
}

ClipIndicator::BlinkTimer::~BlinkTimer()
{
    stopTimer();
    // Clearing the pointer lets a light destroyed after the timer find null and skip its removal.
    if (s_instance == this)
        s_instance = nullptr;
}

void ClipIndicator::BlinkTimer::addClipIndicator(ClipIndicator* indicator)
{
    m_members.insert(indicator);
    // The phase is reset only when the timer starts, so a light that joins later falls in step
    // with those already blinking.
    if (!isTimerRunning()) {
        m_phase = false;
        startTimer(125);
    }
}

void ClipIndicator::BlinkTimer::removeClipIndicator(ClipIndicator* indicator)
{
    m_members.erase(indicator);
    if (m_members.empty())
        stopTimer();
}

void ClipIndicator::BlinkTimer::timerCallback()
{
    // A light that clips while blinking stays in the set and is passed over here until its state
    // is 2 again.
    for (ClipIndicator* indicator : m_members)
        if (indicator->m_state == kSignalType2) {
            indicator->m_blinkPhase = m_phase;
            indicator->repaint();
        }
    m_phase = !m_phase;
}

ClipIndicator::ClipIndicator() : m_lastClipTime(MeterClock::now())
{
    setInterceptsMouseClicks(false, false);
}

ClipIndicator::~ClipIndicator()
{
    // A light deleted while it blinks must leave the shared timer's set.
    if (BlinkTimer* timer = BlinkTimer::getInstanceWithoutCreating())
        timer->removeClipIndicator(this);
}

void ClipIndicator::setIndicatorEnabled(bool on)
{
    if (on != m_enabled) {
        m_enabled = on;
        repaint();
    }
}

void ClipIndicator::setValue(int v)
{
    const int64_t now = MeterClock::now();
    if (v == kClip) {
        m_lastClipTime = now;
        m_state = kClip;
        repaint();
        return;
    }
    if (v == m_state)
        return;
    // With a hold of 1000 ms and a clip at 5000, a value at 5999 is dropped and one at 6000 is
    // taken. With a hold of 0 the next value replaces the clip.
    if (m_state == kClip && m_holdMs > 0 && now - m_lastClipTime < m_holdMs)
        return;
    m_state = v;
    repaint();
}

void ClipIndicator::setValue(bool clipped, int t)
{
    const int64_t now = MeterClock::now();
    if (clipped) {
        m_lastClipTime = now;
        m_state = kClip;
        repaint();
        return;
    }
    if (m_holdMs > 0 && m_state == kClip && now - m_lastClipTime < m_holdMs)
        return;
    if (t == m_state)
        return;
    m_state = t;
    if (t == kSignalType2)
        BlinkTimer::getInstance()->addClipIndicator(this);
    else if (BlinkTimer* timer = BlinkTimer::getInstanceWithoutCreating())
        timer->removeClipIndicator(this);
    repaint();
}

void ClipIndicator::clearHold()
{
    // The old clip time can stay, since the hold test applies only in state kClip.
    m_state = kOff;
    repaint();
}

juce::Colour ClipIndicator::currentColour() const
{
    int index = m_state;
    if (index == kSignalType2)
        index = m_blinkPhase ? kSignalType2 : kOff;
    if (index < 0 || index >= int(sColour.size()))
        index = kOff;
    juce::Colour c = sColour[size_t(index)];
    if (!m_enabled && index != kOff)
        c = c.withSaturation(0.2f).withBrightness(0.65f);
    return c;
}

void ClipIndicator::paint(juce::Graphics& g)
{
    g.fillAll(currentColour());
}
