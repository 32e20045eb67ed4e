#include "AlsaHal.h"

#include "IOKit.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace platform {
namespace detail {
void setHalBackend(HalBackend* backend);
}

namespace alsa {

namespace {

// ---- the seam -----------------------------------------------------------------------
struct Fault {
    std::atomic<int> error{0};
    std::atomic<UInt32> times{0};
};
Fault g_faults[5];

// The error a call of this kind fails with now, 0 for none. Lock-free: the IO thread asks.
int takeAlsaFault(PcmCall call) {
    Fault& f = g_faults[int(call)];
    for (UInt32 n = f.times.load(std::memory_order_relaxed); n > 0;)
        if (f.times.compare_exchange_weak(n, n - 1))
            return f.error.load(std::memory_order_relaxed);
    return 0;
}

// ---- opening a PCM ------------------------------------------------------------------
// Calls open with the configuration that the source's text makes (in place of the system's).
template <class Open>
int withConfiguration(const PcmSource& source, Open open) {
    snd_config_t* top = nullptr;
    snd_input_t* in = nullptr;
    int err = snd_config_top(&top);
    if (err >= 0)
        err = snd_input_buffer_open(&in, source.configuration.data(), ssize_t(source.configuration.size()));
    if (err >= 0)
        err = snd_config_load(top, in);
    if (in)
        snd_input_close(in);
    if (err >= 0)
        err = open(top);
    if (top)
        snd_config_delete(top);
    return err;
}

int openPcm(const PcmSource& source, snd_pcm_stream_t stream, int mode, snd_pcm_t** pcm) {
    // Each PCM is driven by one thread at a time (opened and closed under the port's lock,
    // read or written by the device's clock alone), so alsa-lib's per-PCM lock, which every
    // read and write would take on the real-time thread, is left off. The library reads this
    // once, at the first PCM it makes; a value the user set holds.
    static const bool threadSafeOff = [] { return ::setenv("LIBASOUND_THREAD_SAFE", "0", 0) == 0; }();
    (void)threadSafeOff;
    if (int e = takeAlsaFault(PcmCall::Open))
        return -e;
    if (source.configuration.empty())
        return snd_pcm_open(pcm, source.name.c_str(), stream, mode);
    return withConfiguration(source, [&](snd_config_t* top) {
        return snd_pcm_open_lconf(pcm, source.name.c_str(), stream, mode, top);
    });
}

std::string errorText(int err) { return snd_strerror(err); }

// The ALSA sample format of a physical format: integer PCM by its bits and bytes, the DSD
// formats for the 32- and 16-bit streams in native mode.
snd_pcm_format_t alsaFormat(const AudioStreamBasicDescription& f, bool nativeDsd) {
    if (f.mFormatFlags & kAudioFormatFlagIsFloat)
        return f.mBitsPerChannel == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
    const UInt32 bytes = f.mChannelsPerFrame ? f.mBytesPerFrame / f.mChannelsPerFrame : 0;
    if (f.mBitsPerChannel == 16 && bytes == 2)
        return nativeDsd ? SND_PCM_FORMAT_DSD_U16_LE : SND_PCM_FORMAT_S16_LE;
    if (f.mBitsPerChannel == 24 && bytes == 3)
        return SND_PCM_FORMAT_S24_3LE;
    if (f.mBitsPerChannel == 24 && bytes == 4)
        return SND_PCM_FORMAT_S24_LE;
    if (f.mBitsPerChannel == 32 && bytes == 4)
        return nativeDsd ? SND_PCM_FORMAT_DSD_U32_BE : SND_PCM_FORMAT_S32_LE;
    return SND_PCM_FORMAT_UNKNOWN;
}

struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() { snd_pcm_hw_params_free(p); }
};

// Sets the hardware parameters of a run: interleaved frames of the format at exactly the
// rate, about the period asked for, and a buffer of a few periods.
int configure(snd_pcm_t* pcm, snd_pcm_format_t format, UInt32 channels, UInt32 rate, UInt32 period) {
    if (int e = takeAlsaFault(PcmCall::HwParams))
        return -e;
    HwParams hw;
    int err = snd_pcm_hw_params_any(pcm, hw.p);
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate_resample(pcm, hw.p, 0);
    if (err >= 0)
        err = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0)
        err = snd_pcm_hw_params_set_format(pcm, hw.p, format);
    if (err >= 0)
        err = snd_pcm_hw_params_set_channels(pcm, hw.p, channels);
    if (err >= 0)
        err = snd_pcm_hw_params_set_rate(pcm, hw.p, rate, 0);
    if (err < 0)
        return err;
    snd_pcm_uframes_t periodFrames = period;
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, hw.p, &periodFrames, &dir);
    snd_pcm_uframes_t bufferFrames = snd_pcm_uframes_t(period) * 4;
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw.p, &bufferFrames);
    err = snd_pcm_hw_params(pcm, hw.p);
    if (err >= 0)
        err = snd_pcm_prepare(pcm);
    return err;
}

OSStatus statusOf(int err) {
    switch (-err) {
        case EBUSY:
        case EPERM:
        case EACCES: return kAudioDevicePermissionsError;  // another process has it
        case EINVAL: return kAudioDeviceUnsupportedFormatError;
        case ENODEV:
        case ENOENT:
        case ENXIO: return kAudioHardwareBadDeviceError;
        default: return kAudioHardwareUnspecifiedError;
    }
}

// ---- the playback mixer -------------------------------------------------------------
// A card's playback volume and mute through its simple mixer element (ChoosePlaybackElement).
// Scalar volumes follow the element's decibel range linearly where it has one (0 is its
// lowest step, 1 its highest), its raw range otherwise; a volume is set to the nearest step.
// Element 0 sets every channel and reads the loudest; element n is channel n-1 (none for a
// mono element). Muted is every channel's playback switch off. Used from any thread but the
// IO thread, under its own lock.
class PlaybackMixer {
public:
    static std::unique_ptr<PlaybackMixer> open(const PcmSource& control) {
        snd_ctl_t* ctl = nullptr;
        int err = control.configuration.empty()
                      ? snd_ctl_open(&ctl, control.name.c_str(), SND_CTL_NONBLOCK)
                      : withConfiguration(control, [&](snd_config_t* top) {
                            return snd_ctl_open_lconf(&ctl, control.name.c_str(), SND_CTL_NONBLOCK, top);
                        });
        if (err < 0)
            return nullptr;
        snd_hctl_t* hctl = nullptr;
        if (snd_hctl_open_ctl(&hctl, ctl) < 0) {
            snd_ctl_close(ctl);
            return nullptr;
        }
        snd_mixer_t* mixer = nullptr;
        if (snd_mixer_open(&mixer, 0) < 0) {
            snd_hctl_close(hctl);
            return nullptr;
        }
        std::unique_ptr<PlaybackMixer> m(new PlaybackMixer(mixer));
        // The mixer owns the hctl from here on, also when a later step fails.
        if (snd_mixer_attach_hctl(mixer, hctl) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(mixer) < 0)
            return nullptr;
        std::vector<std::string> names;
        std::vector<snd_mixer_elem_t*> elements;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e))
            if (snd_mixer_selem_is_active(e) && snd_mixer_selem_has_playback_volume(e)) {
                names.push_back(snd_mixer_selem_get_name(e));
                elements.push_back(e);
            }
        const int chosen = ChoosePlaybackElement(names);
        if (chosen < 0)
            return nullptr;
        snd_mixer_selem_id_malloc(&m->m_id);
        snd_mixer_selem_get_id(elements[size_t(chosen)], m->m_id);
        return m->describe(elements[size_t(chosen)]) ? std::move(m) : nullptr;
    }

    ~PlaybackMixer() {
        if (m_id)
            snd_mixer_selem_id_free(m_id);
        snd_mixer_close(m_mixer);
    }

    bool read(sim::DevicePort::Controls& c) {
        std::lock_guard<std::mutex> lock(m_mutex);
        snd_mixer_elem_t* e = current();
        if (!e)
            return false;
        c = {};
        Float32 loudest = 0;
        bool allOff = true;
        for (snd_mixer_selem_channel_id_t ch : m_channels) {
            long raw = 0;
            if (snd_mixer_selem_get_playback_volume(e, ch, &raw) < 0)
                return false;
            const Float32 v = scalarOf(e, raw);
            loudest = std::max(loudest, v);
            if (!m_mono)
                c.volumes[AudioObjectPropertyElement(ch) + 1] = v;
            int on = 1;
            if (m_switch && snd_mixer_selem_get_playback_switch(e, m_switchMono ? SND_MIXER_SCHN_MONO : ch, &on) >= 0)
                allOff = allOff && !on;
        }
        c.volumes[0] = loudest;
        c.hasMute = m_switch;
        c.mute = m_switch && allOff ? 1 : 0;
        return true;
    }

    OSStatus setVolume(AudioObjectPropertyElement element, Float32 value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        snd_mixer_elem_t* e = current();
        if (!e)
            return kAudioHardwareBadDeviceError;
        std::vector<snd_mixer_selem_channel_id_t> channels;
        for (snd_mixer_selem_channel_id_t ch : m_channels)
            if (element == 0 || (!m_mono && AudioObjectPropertyElement(ch) + 1 == element))
                channels.push_back(ch);
        if (channels.empty())
            return kAudioHardwareUnknownPropertyError;
        const long raw = rawOf(e, value);
        std::vector<long> before;
        for (snd_mixer_selem_channel_id_t ch : channels) {
            long old = 0;
            snd_mixer_selem_get_playback_volume(e, ch, &old);
            before.push_back(old);
        }
        int err = 0;
        for (snd_mixer_selem_channel_id_t ch : channels)
            if (err >= 0)
                err = snd_mixer_selem_set_playback_volume(e, ch, raw);
        if (err >= 0)
            return noErr;
        // The mixer keeps what it was asked even when the card refuses it: put the card's own
        // values back, so that what is read matches the card.
        for (size_t k = 0; k < channels.size(); ++k)
            snd_mixer_selem_set_playback_volume(e, channels[k], before[k]);
        return statusOfControl(err);
    }

    OSStatus setMute(bool mute) {
        std::lock_guard<std::mutex> lock(m_mutex);
        snd_mixer_elem_t* e = current();
        if (!e)
            return kAudioHardwareBadDeviceError;
        if (!m_switch)
            return kAudioHardwareUnknownPropertyError;
        std::vector<int> before;
        for (snd_mixer_selem_channel_id_t ch : m_channels) {
            int on = 1;
            snd_mixer_selem_get_playback_switch(e, m_switchMono ? SND_MIXER_SCHN_MONO : ch, &on);
            before.push_back(on);
        }
        const int err = snd_mixer_selem_set_playback_switch_all(e, mute ? 0 : 1);
        if (err >= 0)
            return noErr;
        for (size_t k = 0; k < m_channels.size(); ++k)
            snd_mixer_selem_set_playback_switch(e, m_switchMono ? SND_MIXER_SCHN_MONO : m_channels[k], before[k]);
        return statusOfControl(err);
    }

private:
    explicit PlaybackMixer(snd_mixer_t* mixer) : m_mixer(mixer) {}

    bool describe(snd_mixer_elem_t* e) {
        if (snd_mixer_selem_get_playback_volume_range(e, &m_rawMin, &m_rawMax) < 0 || m_rawMax <= m_rawMin)
            return false;
        m_mono = snd_mixer_selem_is_playback_mono(e);
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch)
            if (snd_mixer_selem_has_playback_channel(e, snd_mixer_selem_channel_id_t(ch)))
                m_channels.push_back(snd_mixer_selem_channel_id_t(ch));
        if (m_mono || m_channels.empty())
            m_channels = {SND_MIXER_SCHN_MONO};
        m_switch = snd_mixer_selem_has_playback_switch(e);
        m_switchMono = m_switch && snd_mixer_selem_has_playback_switch_joined(e);
        long lo = 0, hi = 0;
        if (snd_mixer_selem_get_playback_dB_range(e, &lo, &hi) >= 0) {
            // A lowest step that mutes has no decibels: the range starts at the next one.
            if (lo <= SND_CTL_TLV_DB_GAIN_MUTE && snd_mixer_selem_ask_playback_vol_dB(e, m_rawMin + 1, &lo) < 0)
                lo = hi;
            m_db = hi > lo;
            m_dbMin = lo;
            m_dbMax = hi;
        }
        return true;
    }

    // The element again after the pending events (an element can be removed and added back).
    snd_mixer_elem_t* current() {
        if (snd_mixer_handle_events(m_mixer) < 0)
            return nullptr;
        return snd_mixer_find_selem(m_mixer, m_id);
    }

    Float32 scalarOf(snd_mixer_elem_t* e, long raw) const {
        if (raw <= m_rawMin)
            return 0;
        long db = 0;
        const double v = m_db && snd_mixer_selem_ask_playback_vol_dB(e, raw, &db) >= 0
                             ? double(db - m_dbMin) / double(m_dbMax - m_dbMin)
                             : double(raw - m_rawMin) / double(m_rawMax - m_rawMin);
        return Float32(std::clamp(v, 0.0, 1.0));
    }

    long rawOf(snd_mixer_elem_t* e, Float32 value) const {
        const double s = std::clamp(double(value), 0.0, 1.0);
        if (!m_db || s == 0)
            return m_rawMin + std::lround(s * double(m_rawMax - m_rawMin));
        // The steps either side of the decibels asked, and the nearer of them (ties: up).
        const double target = double(m_dbMin) + s * double(m_dbMax - m_dbMin);
        long below = m_rawMin, above = m_rawMax, dbBelow = 0, dbAbove = 0;
        if (snd_mixer_selem_ask_playback_dB_vol(e, long(std::floor(target)), -1, &below) < 0 ||
            snd_mixer_selem_ask_playback_dB_vol(e, long(std::ceil(target)), 1, &above) < 0 ||
            snd_mixer_selem_ask_playback_vol_dB(e, below, &dbBelow) < 0 ||
            snd_mixer_selem_ask_playback_vol_dB(e, above, &dbAbove) < 0)
            return m_rawMin + std::lround(s * double(m_rawMax - m_rawMin));
        return target - double(dbBelow) < double(dbAbove) - target ? below : above;
    }

    static OSStatus statusOfControl(int err) {
        switch (-err) {
            case ENODEV:
            case ENXIO: return kAudioHardwareBadDeviceError;
            case EPERM:
            case EACCES: return kAudioHardwareIllegalOperationError;  // locked by another program
            default: return kAudioHardwareUnspecifiedError;
        }
    }

    std::mutex m_mutex;
    snd_mixer_t* m_mixer;
    snd_mixer_selem_id_t* m_id = nullptr;
    std::vector<snd_mixer_selem_channel_id_t> m_channels;
    bool m_mono = false, m_switch = false, m_switchMono = false;
    long m_rawMin = 0, m_rawMax = 0;
    bool m_db = false;
    long m_dbMin = 0, m_dbMax = 0;  // hundredths of a decibel
};

// ---- the port -----------------------------------------------------------------------
class PcmPort : public sim::DevicePort {
public:
    explicit PcmPort(const PcmDevice& device)
        : m_device(device), m_mixer(device.control.empty() ? nullptr : PlaybackMixer::open(device.control)) {}
    ~PcmPort() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        closeHandles();
    }

    OSStatus open(const sim::PortConfig& c) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_held)
            closeHandles();
        m_config = c;
        m_outFrameBytes = m_inFrameBytes = 0;
        if (c.output.mChannelsPerFrame > 0 && !m_device.playback.empty()) {
            if (OSStatus st = openDirection(c, c.output, SND_PCM_STREAM_PLAYBACK, m_out))
                return fail(st);
            m_outFrameBytes = c.output.mBytesPerFrame;
        }
        if (c.input.mChannelsPerFrame > 0 && !m_device.capture.empty()) {
            if (OSStatus st = openDirection(c, c.input, SND_PCM_STREAM_CAPTURE, m_in))
                return fail(st);
            m_inFrameBytes = c.input.mBytesPerFrame;
            snd_pcm_start(m_in);
        }
        // The environment's switches for test devices made of ALSA's file plug-in.
        const FileDeviceSwitches switches = FileDeviceSwitchesFromEnvironment();
        const bool outFile = m_out && snd_pcm_type(m_out) == SND_PCM_TYPE_FILE;
        const bool inFile = m_in && snd_pcm_type(m_in) == SND_PCM_TYPE_FILE;
        m_pace = switches.pace && (outFile || inFile);
        m_failArm = switches.failArm;
        m_outCount = PeriodCount{outFile ? switches.failAfter : 0, 0, m_failArm.empty()};
        m_inCount = PeriodCount{inFile ? switches.failAfter : 0, 0, m_failArm.empty()};
        m_running = true;
        m_nextPeriod = std::chrono::steady_clock::now();
        return noErr;
    }

    void close() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        if (m_held) {
            for (snd_pcm_t* pcm : {m_out, m_in})
                if (pcm)
                    snd_pcm_drop(pcm);
        } else {
            closeHandles();
        }
    }

    Io write(const UInt8* bytes, UInt32 frames) override {
        if (!m_out)
            return Io::Done;
        const Io io = transfer(m_out, PcmCall::Write, m_outCount, frames, m_outFrameBytes, [&](UInt32 done, UInt32 left) {
            return snd_pcm_writei(m_out, bytes + size_t(done) * m_outFrameBytes, left);
        });
        waitOutPeriod(frames);
        return io;
    }

    Io read(UInt8* bytes, UInt32 frames) override {
        if (!m_in) {
            std::memset(bytes, 0, size_t(frames) * m_inFrameBytes);
            return Io::Done;
        }
        const Io io = transfer(m_in, PcmCall::Read, m_inCount, frames, m_inFrameBytes, [&](UInt32 done, UInt32 left) {
            return snd_pcm_readi(m_in, bytes + size_t(done) * m_inFrameBytes, left);
        });
        if (!m_out)  // a duplex device is paced once per cycle, by its write
            waitOutPeriod(frames);
        return io;
    }

    // A PCM that takes every period at once (null behind the file plug-in) would run the
    // device's clock as fast as the processor goes: the period's duration is waited out on the
    // steady clock instead, as the hardware would. A cycle that came late does not catch up.
    // A file plug-in PCM is paced too when TONEHAVEN_ALSA_FILE_PACE asks for it.
    void waitOutPeriod(UInt32 frames) {
        if (!(m_device.wallClock || m_pace) || m_config.rate <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_nextPeriod < now)
            m_nextPeriod = now;
        m_nextPeriod += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(frames / m_config.rate));
        std::this_thread::sleep_until(m_nextPeriod);
    }

    bool accepts(bool input, const AudioStreamBasicDescription* format, Float64 rate) override {
        const PcmSource& source = input ? m_device.capture : m_device.playback;
        if (source.empty())
            return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        snd_pcm_t* held = input ? m_in : m_out;
        // The IO thread drives a running PCM without a lock (alsa-lib's own is off): a test
        // never touches that handle, it opens one of its own.
        const bool running = m_running && held != nullptr;
        snd_pcm_t* pcm = running ? nullptr : held;
        if (!pcm) {
            const int err = openPcm(source, input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, &pcm);
            // The hardware allows one user, and this run is it: what runs is accepted, nothing
            // else can be tested until the run ends.
            if (err == -EBUSY && running)
                return rate == m_config.rate &&
                       (format == nullptr || format->mBitsPerChannel == (input ? m_config.input : m_config.output).mBitsPerChannel);
            // In use elsewhere: nothing can be tested now; the start reports it.
            if (err == -EBUSY)
                return true;
            if (err < 0)
                return false;
            held = nullptr;
        }
        bool ok = !takeAlsaFault(format ? PcmCall::Format : PcmCall::HwParams);
        if (ok) {
            HwParams hw;
            ok = snd_pcm_hw_params_any(pcm, hw.p) >= 0 &&
                 snd_pcm_hw_params_test_rate(pcm, hw.p, unsigned(rate), 0) == 0;
            if (ok && format) {
                // DSD formats stand behind the 32- and 16-bit streams in native mode.
                const snd_pcm_format_t f = alsaFormat(*format, false);
                const snd_pcm_format_t dsd = alsaFormat(*format, true);
                ok = f != SND_PCM_FORMAT_UNKNOWN && (snd_pcm_hw_params_test_format(pcm, hw.p, f) == 0 ||
                                                     snd_pcm_hw_params_test_format(pcm, hw.p, dsd) == 0);
            }
        }
        if (pcm != held)
            snd_pcm_close(pcm);
        return ok;
    }

    OSStatus hold(bool exclusive) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!exclusive) {
            m_held = false;
            if (!m_running)
                closeHandles();
            return noErr;
        }
        if (!m_running) {
            // Opening the hardware PCMs now keeps every other process out until release.
            if (!m_out && !m_device.playback.empty())
                if (int err = openPcm(m_device.playback, SND_PCM_STREAM_PLAYBACK, 0, &m_out); err < 0) {
                    m_out = nullptr;
                    return kAudioDevicePermissionsError;
                }
            if (!m_in && !m_device.capture.empty())
                if (int err = openPcm(m_device.capture, SND_PCM_STREAM_CAPTURE, 0, &m_in); err < 0) {
                    m_in = nullptr;
                    closeHandles();
                    return kAudioDevicePermissionsError;
                }
        }
        m_held = true;
        return noErr;
    }

    bool readControls(Controls& controls) override {
        return m_mixer && !m_device.playback.empty() && m_mixer->read(controls);
    }
    OSStatus setVolume(AudioObjectPropertyElement element, Float32 value) override {
        return m_mixer ? m_mixer->setVolume(element, value) : kAudioHardwareUnknownPropertyError;
    }
    OSStatus setMute(UInt32 mute) override {
        return m_mixer ? m_mixer->setMute(mute != 0) : kAudioHardwareUnknownPropertyError;
    }

private:
    OSStatus openDirection(const sim::PortConfig& c, const AudioStreamBasicDescription& f, snd_pcm_stream_t stream,
                           snd_pcm_t*& pcm) {
        const PcmSource& source = stream == SND_PCM_STREAM_PLAYBACK ? m_device.playback : m_device.capture;
        if (!pcm) {
            if (int err = openPcm(source, stream, 0, &pcm); err < 0) {
                pcm = nullptr;
                return statusOf(err);
            }
        } else {
            snd_pcm_drop(pcm);
            snd_pcm_hw_free(pcm);
        }
        const bool native = c.nativeDsd || usbNativeDsd();
        snd_pcm_format_t format = alsaFormat(f, native);
        if (format == SND_PCM_FORMAT_UNKNOWN)
            return kAudioDeviceUnsupportedFormatError;
        if (int err = configure(pcm, format, f.mChannelsPerFrame, UInt32(c.rate), c.periodFrames); err < 0)
            return err == -EINVAL ? kAudioDeviceUnsupportedFormatError : statusOf(err);
        return noErr;
    }

    bool usbNativeDsd() const;

    OSStatus fail(OSStatus st) {
        closeHandles();
        return st;
    }

    void closeHandles() {
        for (snd_pcm_t** pcm : {&m_out, &m_in})
            if (*pcm) {
                snd_pcm_close(*pcm);
                *pcm = nullptr;
            }
        m_held = false;
    }

    // Periods a PCM has given since it opened (or since its failure was armed), and after how
    // many it fails (0: never).
    struct PeriodCount {
        UInt32 failAfter = 0;
        UInt32 periods = 0;
        bool armed = true;
    };

    // One period through a PCM; an xrun is recovered and the rest retried once.
    template <class Call>
    Io transfer(snd_pcm_t* pcm, PcmCall kind, PeriodCount& count, UInt32 frames, UInt32 frameBytes, Call call) {
        Io result = Io::Done;
        UInt32 done = 0;
        int retries = 0;
        // A test device's failure armed by a file: looked for once a period until it is there.
        if (count.failAfter != 0 && !count.armed)
            count.armed = ::access(m_failArm.c_str(), F_OK) == 0;
        const bool failing = count.failAfter != 0 && count.armed && count.periods >= count.failAfter;
        if (!failing && count.armed)
            ++count.periods;
        while (done < frames) {
            int e = failing ? ENODEV : takeAlsaFault(kind);
            snd_pcm_sframes_t n = e ? -e : call(done, frames - done);
            if (n >= 0) {
                done += UInt32(n);
                continue;
            }
            if (n == -ENODEV || n == -EBADFD)
                return Io::Gone;
            if (n == -EAGAIN || n == -EINTR)
                continue;
            result = Io::Overload;
            if (snd_pcm_recover(pcm, int(n), 1) < 0 && snd_pcm_prepare(pcm) < 0)
                return Io::Gone;
            if (kind == PcmCall::Read)
                snd_pcm_start(pcm);
            if (++retries > 2)
                break;
        }
        return result;
    }

    PcmDevice m_device;
    const std::unique_ptr<PlaybackMixer> m_mixer;  // null: no playback element (no volume, no mute)
    std::mutex m_mutex;  // open, close, hold and probes; never taken by read or write
    sim::PortConfig m_config;  // of the last open (m_mutex)
    snd_pcm_t* m_out = nullptr;
    snd_pcm_t* m_in = nullptr;
    UInt32 m_outFrameBytes = 0, m_inFrameBytes = 0;
    std::chrono::steady_clock::time_point m_nextPeriod{};  // the end of the period in flight (wallClock)
    bool m_pace = false;                                    // a file plug-in PCM paced by its switch
    PeriodCount m_outCount, m_inCount;                      // used by the IO thread alone while running
    std::string m_failArm;                                  // the file that arms the failure (set at open)
    bool m_held = false;
    bool m_running = false;
};

}  // namespace

namespace {

bool PcmPort::usbNativeDsd() const {
    return m_device.usbVendor != 0 && UsbNativeDsdRequested(m_device.usbVendor, m_device.usbProduct);
}

constexpr UInt32 kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};

// One direction's part of a device description, from the hardware parameters.
bool probeDirection(const PcmSource& source, snd_pcm_stream_t stream, sim::StreamSpec& spec,
                    std::vector<AudioValueRange>& rates, AudioValueRange& periods, bool& dsd, std::string* error) {
    snd_pcm_t* pcm = nullptr;
    if (int err = openPcm(source, stream, SND_PCM_NONBLOCK, &pcm); err < 0) {
        if (error)
            *error = source.name + ": " + errorText(err);
        return false;
    }
    HwParams hw;
    bool ok = snd_pcm_hw_params_any(pcm, hw.p) >= 0 && snd_pcm_hw_params_set_rate_resample(pcm, hw.p, 0) >= 0;
    unsigned minChannels = 0, maxChannels = 0;
    ok = ok && snd_pcm_hw_params_get_channels_min(hw.p, &minChannels) >= 0 &&
         snd_pcm_hw_params_get_channels_max(hw.p, &maxChannels) >= 0;
    if (ok) {
        // Plug-ins without a limit of their own (null, file) offer thousands: take stereo.
        const UInt32 channels = maxChannels <= 32 ? maxChannels : std::max(2u, minChannels);
        std::vector<UInt32> offered;
        for (UInt32 r : kRates)
            if (snd_pcm_hw_params_test_rate(pcm, hw.p, r, 0) == 0)
                offered.push_back(r);
        const Float64 lo = offered.empty() ? 0 : offered.front(), hi = offered.empty() ? 0 : offered.back();
        auto has = [&](snd_pcm_format_t f) { return snd_pcm_hw_params_test_format(pcm, hw.p, f) == 0; };
        const bool dsd32 = has(SND_PCM_FORMAT_DSD_U32_BE), dsd16 = has(SND_PCM_FORMAT_DSD_U16_LE);
        spec.channels = channels;
        if (has(SND_PCM_FORMAT_S16_LE) || dsd16)
            spec.formats.push_back(sim::PcmFormat(channels, 16, false, true, lo, hi));
        if (has(SND_PCM_FORMAT_S24_3LE))
            spec.formats.push_back(sim::PcmFormat(channels, 24, false, true, lo, hi));
        if (has(SND_PCM_FORMAT_S32_LE) || dsd32)
            spec.formats.push_back(sim::PcmFormat(channels, 32, false, true, lo, hi));
        if (dsd32)  // raw slots: the DSD bytes as they are
            spec.formats.push_back(sim::PcmFormat(channels, 32, false, false, lo, hi));
        dsd = dsd || dsd32 || dsd16;
        spec.current = spec.formats.empty() ? 0 : spec.formats.size() - 1 - (dsd32 ? 1 : 0);
        if (rates.empty())
            for (UInt32 r : offered)
                rates.push_back({Float64(r), Float64(r)});
        snd_pcm_uframes_t minPeriod = 0, maxPeriod = 0;
        int dir = 0;
        if (snd_pcm_hw_params_get_period_size_min(hw.p, &minPeriod, &dir) >= 0 &&
            snd_pcm_hw_params_get_period_size_max(hw.p, &maxPeriod, &dir) >= 0) {
            periods.mMinimum = std::max<Float64>(periods.mMinimum, std::clamp<Float64>(Float64(minPeriod), 16, 16384));
            periods.mMaximum = std::min<Float64>(periods.mMaximum, std::clamp<Float64>(Float64(maxPeriod), 16, 16384));
        }
        ok = !spec.formats.empty() && !offered.empty();
        if (!ok && error)
            *error = source.name + ": no 16-, 24- or 32-bit integer format at a usual rate";
    }
    snd_pcm_close(pcm);
    return ok;
}

}  // namespace

bool ProbeDevice(const PcmDevice& device, sim::DeviceSpec& spec, std::string* error) {
    spec = sim::DeviceSpec{};
    spec.name = device.name;
    spec.uid = device.uid;
    spec.transport = device.transport;
    spec.volumeControls = false;  // the device layer copes with devices without them
    spec.muteControl = false;
    AudioValueRange periods{16, 16384};
    bool dsd = false;
    for (bool input : {false, true}) {
        const PcmSource& source = input ? device.capture : device.playback;
        if (source.empty())
            continue;
        sim::StreamSpec stream;
        if (probeDirection(source, input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, stream, spec.rates,
                           periods, dsd, error))
            (input ? spec.inputStreams : spec.outputStreams).push_back(stream);
    }
    if (spec.inputStreams.empty() && spec.outputStreams.empty())
        return false;
    spec.bufferFrameRange = periods.mMinimum <= periods.mMaximum ? periods : AudioValueRange{16, 16384};
    spec.bufferFrames = UInt32(std::clamp<Float64>(512, spec.bufferFrameRange.mMinimum, spec.bufferFrameRange.mMaximum));
    spec.rate = spec.rates.front().mMinimum;
    if (dsd)
        spec.switches = {FourCC("TVOB")};
    // The interface's own server plug-in stands behind a device that carries its name.
    if (dsd && device.name.find("TEVO Qx Audio Device") != std::string::npos)
        spec.plugInBundleId = sim::kInterfacePlugInBundleId;
    if (error)
        error->clear();
    return true;
}

namespace {

// A quoted string of ALSA's configuration syntax.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int ChoosePlaybackElement(const std::vector<std::string>& names) {
    for (const char* preferred : {"Master", "PCM", "Speaker", "Headphone"})
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == preferred)
                return int(k);
    return names.empty() ? -1 : 0;
}

PcmDevice FilePcmDevice(const std::string& name, const std::string& uid, const std::string& outputFile,
                        const std::string& inputFile, const PcmSource& control) {
    PcmDevice d;
    d.control = control;
    d.name = name;
    d.uid = uid;
    d.transport = kAudioDeviceTransportTypeVirtual;
    if (!outputFile.empty()) {
        d.playback.name = "tonehaven_file";
        d.playback.configuration =
            "pcm.tonehaven_file { type file slave.pcm { type null } file " + quoted(outputFile) + " format raw }";
    }
    if (!inputFile.empty()) {
        d.capture.name = "tonehaven_infile";
        d.capture.configuration =
            "pcm.tonehaven_infile { type file slave.pcm { type null } file \"/dev/null\" infile " +
            quoted(inputFile) + " format raw }";
    }
    return d;
}

std::shared_ptr<sim::DevicePort> MakePcmPort(const PcmDevice& device) { return std::make_shared<PcmPort>(device); }

std::shared_ptr<sim::SimDevice> AddPcmDevice(sim::SimHal& hal, const PcmDevice& device, std::string* error) {
    sim::DeviceSpec spec;
    if (!ProbeDevice(device, spec, error))
        return nullptr;
    return hal.addDevice(spec, MakePcmPort(device));
}

FileDeviceSwitches ParseFileDeviceSwitches(const char* pace, const char* failAfter, const char* failArm) {
    FileDeviceSwitches s;
    s.pace = pace && *pace && std::strcmp(pace, "0") != 0;
    if (failAfter && *failAfter && std::strspn(failAfter, "0123456789") == std::strlen(failAfter) &&
        std::strlen(failAfter) <= 9)
        s.failAfter = UInt32(std::strtoul(failAfter, nullptr, 10));
    if (s.failAfter != 0 && failArm)
        s.failArm = failArm;
    return s;
}

FileDeviceSwitches FileDeviceSwitchesFromEnvironment() {
    return ParseFileDeviceSwitches(std::getenv("TONEHAVEN_ALSA_FILE_PACE"), std::getenv("TONEHAVEN_ALSA_FILE_FAIL_AFTER"),
                                   std::getenv("TONEHAVEN_ALSA_FILE_FAIL_ARM"));
}

void FailPcmCalls(PcmCall call, int error, UInt32 times) {
    g_faults[int(call)].error.store(error);
    g_faults[int(call)].times.store(times);
}

void ClearPcmFaults() {
    for (Fault& f : g_faults)
        f.times.store(0);
}

// ---- the machine's cards ------------------------------------------------------------
namespace {

// The audio streaming interface of a USB card (its first stream's), 1 when unknown.
UInt8 usbInterface(int card) {
    std::ifstream in("/proc/asound/card" + std::to_string(card) + "/stream0");
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("Interface ");
        if (at != std::string::npos)
            return UInt8(std::atoi(line.c_str() + at + 10));
    }
    return 1;
}

std::pair<UInt16, UInt16> usbIds(int card) {
    std::ifstream in("/proc/asound/card" + std::to_string(card) + "/usbid");
    std::string text;
    unsigned vendor = 0, product = 0;
    if (in >> text && std::sscanf(text.c_str(), "%x:%x", &vendor, &product) == 2)
        return {UInt16(vendor), UInt16(product)};
    return {0, 0};
}

}  // namespace

std::vector<PcmDevice> ScanCards() {
    std::vector<PcmDevice> devices;
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string hw = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, hw.c_str(), SND_CTL_NONBLOCK) < 0)
            continue;
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        if (snd_ctl_card_info(ctl, info) < 0) {
            snd_ctl_close(ctl);
            continue;
        }
        const std::string id = snd_ctl_card_info_get_id(info);
        const std::string name = snd_ctl_card_info_get_name(info);
        const bool usb = std::string(snd_ctl_card_info_get_driver(info)) == "USB-Audio";
        const auto [vendor, product] = usb ? usbIds(card) : std::pair<UInt16, UInt16>{0, 0};
        int number = 0;
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) >= 0 && dev >= 0) {
            PcmDevice d;
            d.name = number == 0 ? name : name + " " + std::to_string(number + 1);
            d.uid = "alsa:" + id + ":" + std::to_string(dev);
            d.transport = usb ? kAudioDeviceTransportTypeUSB : kAudioDeviceTransportTypeBuiltIn;
            d.usbVendor = vendor;
            d.usbProduct = product;
            d.usbInterface = usb ? usbInterface(card) : 0;
            d.control.name = "hw:CARD=" + id;
            const std::string pcm = "hw:CARD=" + id + ",DEV=" + std::to_string(dev);
            for (snd_pcm_stream_t stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
                snd_pcm_info_t* pcmInfo = nullptr;
                snd_pcm_info_alloca(&pcmInfo);
                snd_pcm_info_set_device(pcmInfo, unsigned(dev));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, stream);
                if (snd_ctl_pcm_info(ctl, pcmInfo) >= 0)
                    (stream == SND_PCM_STREAM_PLAYBACK ? d.playback : d.capture).name = pcm;
            }
            if (!d.playback.empty() || !d.capture.empty()) {
                devices.push_back(d);
                ++number;
            }
        }
        snd_ctl_close(ctl);
    }
    return devices;
}

std::vector<PcmDevice> ConfiguredPcms(const char* list) {
    std::vector<PcmDevice> devices;
    std::stringstream in(list ? list : "");
    std::string item;
    while (std::getline(in, item, ';')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
            continue;
        PcmDevice d;
        d.name = item.substr(0, eq);
        std::string pcm = item.substr(eq + 1);
        if (const size_t bar = pcm.find('|'); bar != std::string::npos) {
            d.control.name = pcm.substr(bar + 1);
            pcm.resize(bar);
        }
        if (pcm.empty())
            continue;
        d.uid = "alsa-pcm:" + pcm;
        d.transport = kAudioDeviceTransportTypeVirtual;
        // ALSA's "file" shortcut writes through null, which does not pace.
        d.wallClock = pcm == "null" || pcm.rfind("file:", 0) == 0;
        d.playback.name = d.capture.name = pcm;
        devices.push_back(d);
    }
    return devices;
}

DeviceWatcher::DeviceWatcher(sim::SimHal& hal, std::function<std::vector<PcmDevice>()> scan,
                             std::chrono::milliseconds interval)
    : m_hal(hal), m_scan(std::move(scan)), m_interval(interval) {
    update();
    m_thread = std::thread([this] { run(); });
}

DeviceWatcher::~DeviceWatcher() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_updateMutex);
    for (auto& [uid, present] : m_present)
        if (present.second)
            UnregisterUsbAudioEngine(present.second);
}

void DeviceWatcher::update() {
    std::lock_guard<std::mutex> lock(m_updateMutex);
    std::set<std::string> now;
    for (const PcmDevice& d : m_scan()) {
        now.insert(d.uid);
        if (!m_present.count(d.uid))
            if (auto device = AddPcmDevice(m_hal, d)) {
                // The maker's devices are switched to native DSD by a vendor request to the USB
                // interface behind the device's audio engine.
                const UInt32 usb =
                    d.usbVendor ? RegisterUsbAudioEngine(d.usbVendor, d.usbProduct, d.usbInterface, d.uid) : 0;
                m_present[d.uid] = {device, usb};
            }
    }
    for (auto it = m_present.begin(); it != m_present.end();)
        if (!now.count(it->first)) {
            if (auto device = it->second.first.lock())
                device->unplug();
            if (it->second.second)
                UnregisterUsbAudioEngine(it->second.second);
            it = m_present.erase(it);
        } else {
            ++it;
        }
    // Changes other programs made to the mixers (the card reports them as events, read here
    // without waiting).
    for (auto& [uid, present] : m_present)
        if (auto device = present.first.lock())
            device->syncControls();
    m_watched.erase(std::remove_if(m_watched.begin(), m_watched.end(),
                                   [](const std::weak_ptr<sim::SimDevice>& w) { return w.expired(); }),
                    m_watched.end());
    for (const auto& w : m_watched)
        if (auto device = w.lock())
            device->syncControls();
}

void DeviceWatcher::watch(const std::shared_ptr<sim::SimDevice>& device) {
    std::lock_guard<std::mutex> lock(m_updateMutex);
    m_watched.push_back(device);
}

void DeviceWatcher::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, m_interval, [&] { return m_quit; })) {
        lock.unlock();
        update();
        lock.lock();
    }
}

sim::SimHal& Install() {
    sim::SimHal& hal = sim::SimHal::Install();
    std::vector<std::shared_ptr<sim::SimDevice>> configured;
    for (const PcmDevice& d : ConfiguredPcms(std::getenv("TONEHAVEN_ALSA_PCMS")))
        if (auto device = AddPcmDevice(hal, d))
            configured.push_back(device);
    // Lives as long as the process.
    static DeviceWatcher* watcher = new DeviceWatcher(hal, ScanCards, std::chrono::milliseconds(500));
    for (const auto& device : configured)
        watcher->watch(device);
    return hal;
}

}  // namespace alsa
}  // namespace platform
