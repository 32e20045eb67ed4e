#pragma once
// The observable value behind every published parameter: a typed current value with a minimum
// and a maximum, an optional list of choice texts, a validating descriptor and an ordered list
// of listeners told synchronously, on the setting thread, about every change. THParameter adds
// the integer ID of its address, under which THParameterManager files it.
//
// Threads: server threads add and remove listeners while the message thread, the job thread and
// workers set values. A number (and the kind of the value) lives in an atomic word, so setting,
// comparing and reading a number takes no lock; a text value, the bounds and the choices are
// written under `lock`. The listener list is changed under a mutex of its own that is never held
// while a listener runs. A notification walks a snapshot of the list taken when it starts, in
// insertion order, and skips a listener removed meanwhile; RemoveListener returns only once no
// other thread is inside a call to that listener, so a listener may be deleted as soon as its
// removal returns. The price of that promise: a listener must not, while it runs, remove a
// listener that another thread's notification of the same parameter may be calling at that
// moment, nor may anyone remove a listener while holding a lock that the listener takes.
//
// The timers set some parameters many times a second, so a notification with a handful of
// listeners takes no mutex: it reads a copy of the list kept beside it under a sequence count
// and announces its calls with plain stores in its thread's own record (a removal makes every
// thread pass a memory barrier instead), else in a per-parameter slot (the mutex only when those
// are all in use or the list is long). Numbers are clamped on the bound words and read inline.
#include <Poco/RWLock.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ParameterValue.h"

class ParameterBase : public ParameterDescriptor {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void ParameterValueAboutToChange(ParameterBase*) {}
        virtual void ParameterValueChanged(ParameterBase*) {}
        virtual void ParameterMinValueChanged(ParameterBase*) {}
        virtual void ParameterMaxValueChanged(ParameterBase*) {}
        virtual void ParameterMeaningChanged(ParameterBase*) {}
        virtual void ParameterEnablementChanged(ParameterBase*) {}
        virtual void ParameterExecuted(ParameterBase*) {}
        virtual void ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>&) {}
        virtual void ParameterGetStringSet(ParameterBase*, std::vector<std::string>&) {}
    };

    ParameterBase() = default;
    // Deletes the retained listeners, in order, then the keepsakes; the other listeners must
    // have removed themselves.
    ~ParameterBase() override;
    ParameterBase(const ParameterBase&) = delete;
    ParameterBase& operator=(const ParameterBase&) = delete;

    // The range clamp: an integer or float below min becomes min, else above max becomes max
    // (a NaN becomes min); texts and empty values are left alone.
    void ValidateValue(ParameterValue& value) override;
    void ValidateStringList(std::vector<std::string>&) override {}

    // Validates through the descriptor; unless the result equals the current value (same tag
    // and bytes) and alwaysNotify is off, stores it and then calls ParameterValueChanged on
    // every listener, in order, on the calling thread with no lock held. A listener may set
    // this parameter again (the nested notification runs inside the outer one). Two threads
    // setting at once both store and both notify unless one finds the other's value already
    // there; the last store stays.
    virtual void SetValue(ParameterValue newValue);
    // Calls ParameterExecuted on every listener for an execute parameter; nothing otherwise.
    virtual void Execute();
    virtual ParameterType GetParameterType() const { return type; }
    // Store a differing bound and tell the listeners; the value is not re-checked.
    virtual void SetMinValue(ParameterValue bound);
    virtual void SetMaxValue(ParameterValue bound);

    // Copies: a number without a lock (inline: listeners read the value back on every change), a
    // text or a bound under the read lock.
    ParameterValue GetValue() const
    {
        const Word word = m_word.load(std::memory_order_acquire);
        return word != kTextWord ? ValueOf(word) : GetValueLocked();
    }
    // The value if it is an integer, else `otherwise`: one atomic load and no copy, for timers
    // that compare what a parameter shows many times a second.
    int GetIntOr(int otherwise) const
    {
        const Word word = m_word.load(std::memory_order_acquire);
        return unsigned(word >> kTagShift) == ParameterValue::VALUE_INTEGER ? Poco::Int32(std::uint32_t(word)) : otherwise;
    }
    ParameterValue GetMinValue() const;
    ParameterValue GetMaxValue() const;

    // Appends a copy of every choice text, in order.
    void GetTextChoices(std::vector<std::string>& choices) const;
    // Replaces the choices silently (at creation); the bounds stay.
    void setupValueStrList(const std::vector<std::string>& choices);
    // For a choice list only (nothing at all for other types): stores the bounds, the value
    // (not clamped) and the choices, then calls ParameterMeaningChanged on every listener.
    void resetStringListMinMaxValue(const std::vector<std::string>& choices, ParameterValue min, ParameterValue max,
                                    ParameterValue value);
    // The same with min 0, max the number of choices - 1 (-1 when empty) and value 0.
    void resetStringListMinMaxValue(const std::vector<std::string>& choices);
    // Stores the value (not clamped) and the bounds together, telling no listener: for a
    // one-shot request that reads as "none" again once it has been served.
    void resetSilently(ParameterValue value, ParameterValue min, ParameterValue max);

    // Passes the texts through the descriptor, then to every listener in order; each listener
    // sees what the earlier ones left. Nothing is stored.
    void ReceiveStringSet(std::vector<std::string>& texts);
    // Lets every listener, in order, fill the texts. Nothing is stored.
    void GetStringSet(std::vector<std::string>& texts);

    // Appends the listener unless it is already there.
    void AddListener(Listener* listener) const;
    // Removes its first occurrence; an absent listener is ignored. On return no other thread
    // is inside a call to it (see the header's comment).
    void RemoveListener(Listener* listener) const;
    // AddListener, and the parameter owns the listener from now on.
    void RetainListener(Listener* listener);
    // Something that must end with the parameter but hears nothing from it (a module's handle
    // on the parameter, say): owned and deleted after the retained listeners, never called, so
    // it costs a change nothing.
    struct Keepsake {
        virtual ~Keepsake() = default;
    };
    void RetainKeepsake(std::unique_ptr<Keepsake> keepsake);

    ParameterType type = TYPE_INTEGER;
    ParameterDescriptor* descriptor = this;
    bool alwaysNotify = false;
    // Held for writing while a text value, the bounds or the choices change; a reader of those
    // holds it for reading. Never held while a listener runs.
    mutable Poco::RWLock lock;

private:
    // A value's kind and four payload bytes in one word: the tag in bits 32..39.
    using Word = std::uint64_t;
    static constexpr unsigned kTagShift = 32;
    static constexpr Word kTextWord = Word(ParameterValue::VALUE_STRING) << kTagShift;
    static constexpr std::size_t kListCopy = 8;
    static constexpr std::size_t kWalkSlots = 4;

    struct Walk {
        // The thread walking; the default id while a slot is free (and just after its claim).
        std::atomic<std::thread::id> thread{};
        // The listener being called (a stand-in between calls); null while a slot is free.
        std::atomic<Listener*> current{nullptr};
        Walk* next = nullptr;
    };
    class WalkScope;
    static Word WordOf(const ParameterValue& value)
    {
        return (Word(value.tag) << kTagShift) | Word(std::uint32_t(value.intValue));
    }
    // A number or "nothing" (any other word).
    static ParameterValue ValueOf(Word word)
    {
        ParameterValue v;
        const unsigned tag = unsigned(word >> kTagShift);
        if (tag == ParameterValue::VALUE_INTEGER || tag == ParameterValue::VALUE_FLOAT) {
            v.tag = Poco::UInt8(tag);
            v.intValue = Poco::Int32(std::uint32_t(word));  // the four payload bytes, also of a float
        }
        return v;
    }
    // GetValue when the word says "text": under the read lock.
    ParameterValue GetValueLocked() const;

    // Calls f on every listener of a snapshot of the list, in order, skipping those removed
    // since the snapshot.
    template <class F>
    void Notify(F&& f);
    // Copies the listeners into out (kListCopy long) without the mutex; -1 when the copy was
    // being changed or the list is longer.
    int ReadListCopy(Listener** out) const;
    // Renews the copy read by notifications. Under m_listenerMutex.
    void PublishListCopy() const;
    // Whether a notification on another thread is inside a call to the listener. Under
    // m_listenerMutex.
    bool CalledElsewhere(const Listener* listener) const;
    // The range clamp on a value of the value's own kind.
    void Clamp(ParameterValue& value) const;
    // Reads both bound words as one pair.
    void ReadBounds(Word& min, Word& max) const;
    // Store the bounds and their words; under the write lock.
    void StoreBoundsLocked(const ParameterValue* min, const ParameterValue* max);
    // Stores a value that is no text unless always is off and it is the same (tag and bytes);
    // true when it was stored. Takes no lock.
    bool StoreNumber(const ParameterValue& newValue, bool always);
    // The same for a text; under the write lock.
    bool StoreTextLocked(const ParameterValue& newValue, bool always);

    // The current value when it is a number or nothing; the text tag means that m_text holds it.
    std::atomic<Word> m_word{Word(ParameterValue::VALUE_INTEGER) << 32};
    // The last text value (stale once a number has been stored since). Guarded by lock.
    ParameterValue m_text;
    // Guarded by lock; m_minWord and m_maxWord mirror them for readers without the lock, who
    // check m_boundsSeq (odd while a writer changes them) around their reads.
    ParameterValue m_min{0};
    ParameterValue m_max{0};
    std::atomic<Word> m_minWord{Word(ParameterValue::VALUE_INTEGER) << 32};
    std::atomic<Word> m_maxWord{Word(ParameterValue::VALUE_INTEGER) << 32};
    std::atomic<unsigned> m_boundsSeq{0};

    // Guarded by lock.
    std::vector<std::string> m_valueStrList;

    mutable std::mutex m_listenerMutex;
    mutable std::condition_variable m_callEnded;
    // Guarded by m_listenerMutex.
    mutable std::vector<Listener*> m_listeners;
    std::vector<Listener*> m_retainedListeners;
    // Guarded by m_listenerMutex.
    std::vector<std::unique_ptr<Keepsake>> m_keepsakes;
    // Walks that found no free slot. Guarded by m_listenerMutex.
    mutable Walk* m_walks = nullptr;
    mutable Walk m_walkSlots[kWalkSlots];
    // The copy of m_listeners for notifications (count -1 when longer than kListCopy), written
    // under m_listenerMutex between two steps of m_listSeq (odd while it changes).
    mutable std::atomic<unsigned> m_listSeq{0};
    mutable std::atomic<int> m_listCount{0};
    mutable std::atomic<Listener*> m_listCopy[kListCopy] = {};
    // Changed under m_listenerMutex, read without it by notifications.
    mutable std::atomic<unsigned> m_removals{0};
    mutable std::atomic<int> m_waitingRemovers{0};
};

class THParameter : public ParameterBase {
public:
    // Copies min, max and value unchanged (no clamp, no notification).
    THParameter(const std::string& address, ParameterType parameterType, ParameterValue min, ParameterValue max,
                ParameterValue initial);
    // A choice list: the same with TYPE_STRINGLIST, then the choices.
    THParameter(const std::string& address, const std::vector<std::string>& choices, ParameterValue min,
                ParameterValue max, ParameterValue initial);

    // THParameterManager::addressToID of the address.
    const int id;
    // The address, kept so that the registry can name both sides of a collision of IDs.
    const std::string address;
};
