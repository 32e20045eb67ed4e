#include "LoudnessFilter.h"

namespace {

struct RateRow {
    unsigned rate;
    float coefficients[LoudnessFilter::kRowLength];
};

// Per rate: the high-pass {b0, b1, b2, a1, a2}, the gain k, then five sections {b1, b2, a1, a2}
// with b0 = 1; the first of the five has its numerator multiplied by k.
const RateRow kRows[] = {
    {44100, {0.98500174f, -1.9700035f, 0.98500174f, -1.9697785f, 0.9702285f, 0.054186564f,
             0.69530606f, 0.7382598f, 0.6950969f, 0.8052026f, 0.5824044f, 0.3565313f, -0.1550267f, 0.672843f,
             -0.79158735f, 0.60080147f, -0.99077404f, 0.5369018f, -1.7518986f, 0.80147374f, -1.4127426f, 0.6620631f,
             0.72855616f, -0.27339655f, -1.6150131f, 0.68279463f}},
    {48000, {0.9862119f, -1.9724238f, 0.9862119f, -1.9722338f, 0.972614f, 0.038575996f,
             0.5811529f, 0.8071482f, 0.521192f, 0.82435906f, 0.01896198f, 0.33096027f, -0.35015926f, 0.7004707f,
             -0.9392878f, 0.66317534f, -0.9936079f, 0.5544714f, -1.751679f, 0.79514056f, -1.4454057f, 0.6681958f,
             1.530823f, 0.53085095f, -1.5786654f, 0.65062183f}},
    {88200, {0.9924725f, -1.984945f, 0.9924725f, -1.9848884f, 0.98500174f, 0.02667482f,
             1.0403161f, 0.99807733f, -0.93360156f, 0.59590065f, -0.9925721f, 0.82951236f, -1.3198768f, 0.78763014f,
             -1.2761886f, 0.5241821f, -1.6525441f, 0.7863466f, -1.3545872f, 0.6730793f, -1.7483563f, 0.80599433f,
             -1.6822187f, 0.7054524f, -0.6639858f, -0.20211607f}},
    {96000, {0.99308205f, -1.9861641f, 0.99308205f, -1.9861162f, 0.98621196f, 0.005881383f,
             0.2064737f, 1.0009162f, -1.175906f, 0.7854806f, -0.4645916f, 0.22681907f, -1.3869084f, 0.79359424f,
             -1.1382596f, 0.7603623f, -1.6598024f, 0.783293f, -1.5075908f, 0.73524976f, -1.7466785f, 0.7974167f,
             0.16046436f, -0.8456383f, -0.008792838f, -0.2588403f}},
    {176400, {0.9962292f, -1.9924583f, 0.9962292f, -1.9924442f, 0.9924725f, 0.0026856852f,
              1.6450567f, 0.7232587f, -1.6843358f, 0.8626641f, -0.8090713f, 0.28823224f, -1.861992f, 0.90470916f,
              -1.2679479f, 0.7334391f, -1.926601f, 0.9416509f, -1.8765099f, 0.8951553f, 1.0719255f, 0.2251928f,
              -0.86531514f, 0.11772775f, -1.1741245f, 0.23936133f}},
    {192000, {0.996535f, -1.99307f, 0.996535f, -1.993058f, 0.99308205f, 0.0118474215f,
              1.919112f, 1.0019926f, -1.714074f, 0.8742141f, -0.58545035f, 1.0008061f, -1.8468337f, 0.89008147f,
              -1.6835829f, 0.8849811f, -1.8770547f, 0.889454f, -1.7228572f, 0.78546333f, 1.2569433f, 0.3603284f,
              -1.836167f, 0.84431875f, -1.066254f, 0.121691436f}},
};

}  // namespace

LoudnessFilter::LoudnessFilter() { SetSampleRate(44100); }

const float* LoudnessFilter::Row(unsigned rate)
{
    for (const auto& row : kRows)
        if (row.rate == rate)
            return row.coefficients;
    return nullptr;
}

bool LoudnessFilter::HasCoefficients(unsigned rate) { return Row(rate) != nullptr; }

bool LoudnessFilter::SetSampleRate(unsigned rate)
{
    const float* row = Row(rate);
    if (row == nullptr)
        return false;
    if (rate != m_sampleRate) {
        m_sampleRate = rate;
        Load(row);
        Reset();
    }
    return true;
}

void LoudnessFilter::Load(const float* row)
{
    m_sections[0] = {row[0], row[1], row[2], row[3], row[4]};
    const float k = row[5];
    for (int s = 1; s < kSections; ++s) {
        const float* r = row + 6 + 4 * (s - 1);
        m_sections[s] = s == 1 ? Section{k, k * r[0], k * r[1], r[2], r[3]} : Section{1.0f, r[0], r[1], r[2], r[3]};
    }
}

void LoudnessFilter::Reset()
{
    for (auto& h : m_history)
        h.fill(0.0f);
}

void LoudnessFilter::Process(const float* source, float* destination, int count)
{
    if (count < 1)
        return;
    // The history lives in locals for the loop, so the compiler keeps it in registers.
    std::array<std::array<float, 4>, kSections> h = m_history;
    const std::array<Section, kSections> c = m_sections;
    for (int n = 0; n < count; ++n) {
        float x = source[n];
        for (int s = 0; s < kSections; ++s) {
            const float y = c[s].b0 * x + c[s].b1 * h[s][0] + c[s].b2 * h[s][1] - c[s].a1 * h[s][2] - c[s].a2 * h[s][3];
            h[s][1] = h[s][0];
            h[s][0] = x;
            h[s][3] = h[s][2];
            h[s][2] = y;
            x = y;
        }
        destination[n] = x;
    }
    m_history = h;
}
