#include "ExportProgressDialog.h"

#include "ExportManager.h"
#include "THParameterManager.h"
#include "application/MiscUtil.h"
#include "module/ParameterModules.h"

namespace Tonehaven {

ExportProgressDialog::ExportProgressDialog(int dialogType) : m_listener(std::make_unique<OnProgressButtonClicked>())
{
    m_buttonClickParameter = parameter(ProgressWindowParameter::kID_ButtonClick);
    if (m_buttonClickParameter != nullptr)
        m_buttonClickParameter->AddListener(m_listener.get());
    setDialogType(dialogType);
}

ExportProgressDialog::~ExportProgressDialog()
{
    // The parameter went with its registry when that was deleted first.
    if (m_buttonClickParameter != nullptr && parameter(ProgressWindowParameter::kID_ButtonClick) == m_buttonClickParameter)
        m_buttonClickParameter->RemoveListener(m_listener.get());
}

void ExportProgressDialog::setDialogType(int dialogType)
{
    if (THParameter* buttons = parameter(ProgressWindowParameter::kID_ButtonText)) {
        if (dialogType == eDialogTypeCancel)
            buttons->resetStringListMinMaxValue({MiscUtil::getLocalizedString("Button_Cancel").toStdString()}, 0, 0, 0);
        else if (dialogType == eDialogTypeNoButton)
            buttons->resetStringListMinMaxValue({});
    }
    currentDialogType = dialogType;
}

void ExportProgressDialog::show(const juce::String& title)
{
    setDialogType(currentDialogType.load());
    setTitleAndShow(title);
}

void ExportProgressDialog::OnProgressButtonClicked::ParameterValueChanged(ParameterBase*)
{
    if (currentDialogType.load() != eDialogTypeCancel)
        return;
    // Not through the singleton's lock: the manager's release holds it while it removes this
    // listener, which waits for this call to end.
    ExportManager::cancelCurrentSession();
}

}  // namespace Tonehaven
