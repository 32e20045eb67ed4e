#pragma once
// The export's progress window: the common one with a Cancel button that cancels the export
// manager's session. The button shown is the dialog type last set (shared by every instance).
#include <atomic>
#include <memory>

#include "ParameterBase.h"
#include "application/CommonProgressDialog.h"

namespace Tonehaven {

class ExportProgressDialog : public CommonProgressDialog {
public:
    enum eDialogType { eDialogTypeNoButton = 0, eDialogTypeCancel = 1 };

    // Listens to "ProgressWindow/ButtonClick" for its whole life.
    explicit ExportProgressDialog(int dialogType);
    ~ExportProgressDialog() override;

    // Cancel: one button, the localised "Button_Cancel"; no button: none; other types leave
    // the buttons alone. The type is kept in every case.
    void setDialogType(int dialogType);
    // Publishes the kept type's buttons again, then the title, then shows the window.
    void show(const juce::String& title) override;

    static int getCurrentDialogType() { return currentDialogType.load(); }

    // Any click of the window's button: cancels the export manager's session while the type
    // is Cancel, else nothing. Runs on the thread that set the click (the parameter job thread).
    class OnProgressButtonClicked : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase*) override;
    };

private:
    static inline std::atomic<int> currentDialogType{eDialogTypeCancel};
    THParameter* m_buttonClickParameter = nullptr;
    std::unique_ptr<OnProgressButtonClicked> m_listener;
};

}  // namespace Tonehaven
