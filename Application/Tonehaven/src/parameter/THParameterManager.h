#pragma once
// The registry of every published parameter: files each THParameter under the integer ID of its
// address, creates the common kinds in one call, owns the precomposed-text descriptor and the
// two object modules, and runs the modules' set-ups and refreshes at start-up. A process-wide
// singleton created once on first use (under a lock, so two threads asking first get one);
// look-ups may come from any thread while the message thread registers.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "AudioRefreshParameters.h"
#include "ParameterBase.h"

// Turns texts into their canonical composition (Unicode normalisation form C), so that a name
// typed or dropped compares equal however its accents were encoded. Stateless; any thread.
// Not for parameters that carry file paths: on Linux a file name is the bytes the file system
// holds, and its composed spelling may name another file or none.
class PrecomposedTextDescriptor : public ParameterDescriptor {
public:
    // A text value becomes its composed form (texts that are not UTF-8 stay as they are);
    // other kinds are left alone.
    void ValidateValue(ParameterValue& value) override;
    // Every element, in place and in order.
    void ValidateStringList(std::vector<std::string>& texts) override;
};

class THParameterManager {
public:
    // The registry, created on first use.
    static THParameterManager* getInstance();
    // Deletes the registry and every parameter it filed (at shutdown, after every user of
    // parameters); a later getInstance makes a fresh, empty one.
    static void deleteInstance();
    // Whether the registry exists now (without creating it).
    static bool hasInstance();
    // The parameter filed under the address, or null; null too when the registry is gone (a
    // listener running late must not make a new, empty one).
    static THParameter* find(const std::string& address);
    // Sets the parameter filed under the address, when there is one.
    static void set(const std::string& address, const ParameterValue& value);

    // The address hash: for each byte c (sign-extended), h ^= (h << 6) + (h >> 2) + 0x9e3779b9 + c
    // over 64 bits; the ID is the low 32 bits. Not unique: the last registration wins.
    static int addressToID(const std::string& address);

    // Files the parameter under its id (replacing an earlier one, which stays alive for those
    // who hold it, owned by the registry) and returns it. Two different addresses on one ID are
    // logged, naming both; the later one is filed.
    THParameter* RegistParameter(THParameter* parameter);
    // The parameter filed under the ID, or null.
    THParameter* GetParameter(int id) const;
    // Every filed parameter, ascending by ID.
    std::vector<THParameter*> GetParameters() const;

    THParameter* CreateFloatParameter(const std::string& address, float min, float max, float value);
    THParameter* CreateStringParameter(const std::string& address, const char* text);
    THParameter* CreateStringSetParameter(const std::string& address);
    THParameter* CreateOnOffParameter(const std::string& address, bool on);
    THParameter* CreateExecuteParameter(const std::string& address);

    // Every module's set-up, in the fixed order of start-up (before the main window exists).
    static void setupParameters();
    // The modules' refreshes, in their fixed order (once the main window exists).
    static void refreshParameters();
    // Told the name of each set-up or refresh step ("TransportParameter::setup") just before it
    // runs; for diagnostics. Returns the previous observer.
    using StepObserver = std::function<void(const char* step)>;
    static StepObserver setStepObserver(StepObserver observer);

    virtual ~THParameterManager();

    // The one precomposed-text descriptor, owned here, that modules point text parameters at.
    // Set at construction, never changed.
    PrecomposedTextDescriptor* textDescriptor = nullptr;
    // The object modules of the preferences window and of the device sample-rate label.
    PreferencesParameter* preferencesModule = nullptr;
    DeviceSampleRateMenuParameter* deviceSampleRateMenuModule = nullptr;

private:
    THParameterManager();

    mutable std::shared_mutex m_mutex;
    std::map<int, THParameter*> m_parameters;
    // Every parameter ever registered, replaced ones included: deleted once with the registry.
    std::set<THParameter*> m_owned;
};
