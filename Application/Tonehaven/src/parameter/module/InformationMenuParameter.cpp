// The Information menu: one entry, the maker's news page in the default browser; no menu list.
#include "MenuModuleSupport.h"
#include "ParameterModules.h"

namespace {

class CheckLatestInformationListener : public ParameterBase::Listener {
public:
    void ParameterExecuted(ParameterBase*) override { HelpMenuParameter::openLocalizedLink("Link_OfficialWebInformation"); }
};

}  // namespace

void InformationMenuParameter::setup()
{
    RegisterRows({ParameterRows::Exec(kID_CheckLatestInformation)});
    MenuModule::Retain(kID_CheckLatestInformation, new CheckLatestInformationListener);
}
