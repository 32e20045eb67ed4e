// A fake sound card for tests, as an external ALSA control plug-in
// (libasound_module_ctl_thfake.so, built in the test tree and never installed). Configuration:
//   ctl_type.thfake { lib "/path/to/libasound_module_ctl_thfake.so" }
//   ctl.NAME { type thfake state "/path/to/state" playback true }
// With playback true it has a stereo "PCM Playback Volume" (0..255, -51 dB..0 dB by a TLV) and
// "PCM Playback Switch"; it always has a mono "Mic Capture Volume" (0..31, no dB). The values
// live in the state file (FakeCardState.h); a raised generation there is reported as a value
// event of every element, as a card reports a change made by another program.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FakeCardState.h"

namespace {

// One row describes a control as ALSA sees it: its type, how many channel values it has, its top
// value and whether it offers a dB table. The bottom value is 0 for all of them.
struct Element {
    const char* name;
    int type;
    unsigned count;
    long max;
    bool tlv;
};

const Element kElements[] = {
    {"PCM Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, fakecard::kVolumeMax, true},
    {"PCM Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 1, false},
    {"Mic Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 31, false},
};
// These are row numbers in kElements and serve as the keys ALSA hands back to the callbacks. The
// microphone has to stay last, since firstElement skips the playback rows by starting at it.
constexpr unsigned kVolume = 0, kSwitch = 1, kMic = 2;

// A TLV is a type, a length in bytes and the data, here two words for the minimum and the step.
// ALSA counts both in hundredths of a dB, so 51 dB over 255 steps is 0.2 dB, or 20.
const unsigned int kDbScale[] = {SND_CTL_TLVT_DB_SCALE, 2 * sizeof(unsigned int), unsigned(fakecard::kDbMin),
                                 unsigned(fakecard::kDbStep)};

// One Card exists per opened control handle. It contains the ext structure that ALSA works with,
// so it has to live until the handle is closed.
struct Card {
    snd_ctl_ext_t ext{};
    fakecard::State* state = nullptr;
    int fd = -1;
    bool playback = true;
    // Kept in the handle and not in the state file, so each open starts again at 10 and a test
    // cannot see this value through the file.
    long mic = 10;
    uint32_t seenGeneration = 0;
    unsigned pendingEvents = 0;  // elements still to report for the last outside change
};

Card* cardOf(snd_ctl_ext_t* ext) { return static_cast<Card*>(ext->private_data); }

// The elements in order: the playback ones only when the card has them.
unsigned firstElement(const Card* c) { return c->playback ? 0 : kMic; }

// Also used when snd_ctl_ext_create fails. The delete comes last because ext lies inside the Card
// and is gone after it.
void fakeClose(snd_ctl_ext_t* ext) {
    Card* c = cardOf(ext);
    if (c->state)
        ::munmap(c->state, sizeof(fakecard::State));
    if (c->fd >= 0)
        ::close(c->fd);
    if (ext->poll_fd >= 0)
        ::close(ext->poll_fd);
    delete c;
}

// Three elements with playback; without it 3 - 2 = 1, the microphone alone.
int fakeCount(snd_ctl_ext_t* ext) { return int(3 - firstElement(cardOf(ext))); }

// The offset counts the elements this card shows, not rows of kElements: without playback, offset
// 0 is row 2.
int fakeList(snd_ctl_ext_t* ext, unsigned offset, snd_ctl_elem_id_t* id) {
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, kElements[firstElement(cardOf(ext)) + offset].name);
    return 0;
}

// Matches by name alone. The search starts at firstElement, so a card without playback does not
// find the playback names even though their rows exist. The key returned is the row, unlike the
// offset in fakeList.
snd_ctl_ext_key_t fakeFind(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    const char* name = snd_ctl_elem_id_get_name(id);
    for (unsigned k = firstElement(cardOf(ext)); k < 3; ++k)
        if (std::strcmp(name, kElements[k].name) == 0)
            return k;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

// Only the volume row adds the TLV flag, which lets ALSA offer the table set in ext.tlv for it.
int fakeAttribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned* acc, unsigned* count) {
    *type = kElements[key].type;
    *acc = SND_CTL_EXT_ACCESS_READWRITE | (kElements[key].tlv ? SND_CTL_EXT_ACCESS_TLV_READ : 0);
    *count = kElements[key].count;
    return 0;
}

int fakeIntegerInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep) {
    *imin = 0;
    *imax = kElements[key].max;
    *istep = 1;
    return 0;
}

int fakeRead(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    Card* c = cardOf(ext);
    if (key == kMic)
        value[0] = c->mic;
    // Both channels are filled for a playback element; the microphone has one value and skips the
    // loop.
    for (unsigned ch = 0; key != kMic && ch < 2; ++ch)
        value[ch] = key == kVolume ? c->state->volume[ch].load() : c->state->playbackSwitch[ch].load();
    return 0;
}

int fakeWrite(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    Card* c = cardOf(ext);
    // Refused before anything is touched, so a refused write changes no value and is not counted
    // in writes.
    if (c->state->refuseWrites.load())
        return -EIO;
    int changed = 0;
    if (key == kMic) {
        changed = c->mic != value[0];
        c->mic = value[0];
    }
    for (unsigned ch = 0; key != kMic && ch < 2; ++ch) {
        auto& slot = key == kVolume ? c->state->volume[ch] : c->state->playbackSwitch[ch];
        // Limits the value to the element's range: 300 becomes 255 for the volume, and 2 becomes 1
        // for the switch.
        const long v = value[ch] < 0 ? 0 : value[ch] > kElements[key].max ? kElements[key].max : value[ch];
        // exchange returns the old value, so the result is 1 if either channel really changed and
        // 0 if both were already as asked.
        changed |= slot.exchange(int32_t(v)) != v;
    }
    // Counts accepted calls, not channels, and includes those that changed nothing. The generation
    // stays as it is, so a write made here does not come back as an outside change.
    c->state->writes.fetch_add(1);
    return changed;
}

void fakeSubscribe(snd_ctl_ext_t*, int) {}

// Hands out one event per call and -EAGAIN when none is left. A new generation sets the count to
// all elements, which are then reported from the last to the first: with 3 pending, rows 2, 1 and
// 0. Several changes between two reads give one round, and a change during a round starts it
// again.
int fakeReadEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned* mask) {
    Card* c = cardOf(ext);
    const uint32_t generation = c->state->generation.load();
    if (generation != c->seenGeneration) {
        c->seenGeneration = generation;
        c->pendingEvents = unsigned(fakeCount(ext));
    }
    if (c->pendingEvents == 0)
        return -EAGAIN;
    --c->pendingEvents;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, kElements[firstElement(c) + c->pendingEvents].name);
    *mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

const snd_ctl_ext_callback_t kCallbacks = [] {
    snd_ctl_ext_callback_t cb{};
    cb.close = fakeClose;
    cb.elem_count = fakeCount;
    cb.elem_list = fakeList;
    cb.find_elem = fakeFind;
    cb.get_attribute = fakeAttribute;
    cb.get_integer_info = fakeIntegerInfo;
    cb.read_integer = fakeRead;
    cb.write_integer = fakeWrite;
    cb.subscribe_events = fakeSubscribe;
    cb.read_event = fakeReadEvent;
    return cb;
}();

}  // namespace

extern "C" {

// The entry point ALSA calls for a control of this type. It reads the configuration, maps the
// state file, fills in the ext structure and hands ownership of the Card to the handle, whose
// close callback frees it.
SND_CTL_PLUGIN_DEFINE_FUNC(thfake) {
    (void)root;
    const char* statePath = nullptr;
    int playback = 1;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* key = nullptr;
        if (snd_config_get_id(n, &key) < 0)
            continue;
        // These two keys may stand in any such definition and are not options of this plug-in. Any
        // other unknown key is refused, so a misspelled option does not pass unnoticed.
        if (!std::strcmp(key, "comment") || !std::strcmp(key, "type"))
            continue;
        if (!std::strcmp(key, "state")) {
            if (snd_config_get_string(n, &statePath) < 0)
                return -EINVAL;
        } else if (!std::strcmp(key, "playback")) {
            if ((playback = snd_config_get_bool(n)) < 0)
                return -EINVAL;
        } else {
            return -EINVAL;
        }
    }
    if (!statePath)
        return -EINVAL;
    Card* c = new Card;
    c->playback = playback != 0;
    // Opened without O_CREAT: the test must have made the state file first, with its magic value
    // set.
    c->fd = ::open(statePath, O_RDWR | O_CLOEXEC);
    void* map = c->fd < 0 ? MAP_FAILED
                          : ::mmap(nullptr, sizeof(fakecard::State), PROT_READ | PROT_WRITE, MAP_SHARED, c->fd, 0);
    if (map == MAP_FAILED || static_cast<fakecard::State*>(map)->magic != fakecard::kMagic) {
        // Undone by hand and not through fakeClose, because private_data is not set yet and
        // poll_fd still holds 0, which fakeClose would take for a descriptor to close.
        if (map != MAP_FAILED)
            ::munmap(map, sizeof(fakecard::State));
        if (c->fd >= 0)
            ::close(c->fd);
        delete c;
        return -ENODEV;
    }
    c->state = static_cast<fakecard::State*>(map);
    // Changes made before this open count as seen, so only later ones are reported as events.
    c->seenGeneration = c->state->generation.load();
    snd_ctl_ext_t& ext = c->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    std::strcpy(ext.id, "THFake");
    std::strcpy(ext.driver, "thfake");
    std::strcpy(ext.name, "Fake Card");
    std::strcpy(ext.longname, "Tonehaven test card");
    std::strcpy(ext.mixername, "Fake Mixer");
    ext.poll_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ext.callback = &kCallbacks;
    // Must be set before snd_ctl_ext_create, since cardOf relies on it in the callbacks and in the
    // failure path below.
    ext.private_data = c;
    ext.tlv.p = kDbScale;
    if (int err = snd_ctl_ext_create(&ext, name, mode); err < 0) {
        fakeClose(&ext);
        return err;
    }
    *handlep = ext.handle;
    return 0;
}
// Exports the versioned symbol by which ALSA recognises the entry point when it loads the library.
SND_CTL_PLUGIN_SYMBOL(thfake);
}
