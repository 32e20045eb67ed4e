// The View menu seen by a python3-websockets client: every executed refresh publishes the list
// again, and two hundred refreshes from two connections at once leave one well-formed menu.
#include <sstream>

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "module/ParameterModules.h"
#include "platform/system/Resources.h"

using namespace Tonehaven;

namespace {

using VM = ViewMenuParameter;
using Strings = std::vector<std::string>;

// Tests in this fixture act on the menu from outside, through a connection to the running server,
// and then check the parameters inside the process. The two views agree only once the queued jobs
// have run.
class MenuPeerTest : public webtest::ServerFixture {
protected:
    void SetUp() override
    {
        // The resources folder comes before the parameter set-up, whose menu texts are looked up
        // there. The last two calls fill the menu, so it already has its lines when a client
        // registers.
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        WebSocketRequestHandler::install();
        ServerFixture::SetUp();
        InfoEditorParameter::setup();
        LevelMeterParameter::setup();
        VM::setup();
        VM::refresh();
        VM::refreshMenuList();
    }
    void TearDown() override
    {
        // Order matters: the server goes first so that no new request arrives, then the open
        // connections and queued jobs drain, and only then is the manager deleted, since a late
        // job would still use its parameters.
        server.reset();
        EXPECT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
        EXPECT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(30000));
        THParameterManager::deleteInstance();
        platform::setResourcesFolder("");
    }
    // Runs the plan; the received messages, one field vector each.
    std::vector<Strings> Peer(const std::string& plan)
    {
        // The counter gives plan0.json, then plan1.json, so a second plan in the same test doesn't
        // overwrite the first.
        const std::string file = temp.file("plan" + std::to_string(plans++) + ".json");
        EXPECT_TRUE(testsupport::writeFile(file, plan));
        const auto result = webtest::RunPlan(port, file);
        EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
        return webtest::ReceivedMessages(result.output);
    }
    int plans = 0;
};

int TypeMessages(const std::vector<Strings>& received)
{
    // The size check comes first because a message may have fewer than two fields. Each comparison
    // adds 0 or 1.
    int n = 0;
    for (const auto& fields : received)
        n += fields.size() >= 2 && fields[0] == "type" && fields[1] == VM::kID_MenuList;
    return n;
}

TEST_F(MenuPeerTest, EachRefreshReachesTheInterfaceAndFloodsLeaveOneMenu)
{
    Strings menu;
    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(VM::kID_MenuList))->GetTextChoices(menu);
    // Five lines mean a highest index of 4, which is the "max" value the plan below waits for.
    ASSERT_EQ(menu.size(), 5u);  // no command target here: an empty first line, then the rest
    // Waiting for the list's maximum after each refresh keeps the two apart. Sent back to back,
    // they would leave open which refresh a message belongs to. One registration and two refreshes
    // make the expected 3.
    const auto twice = Peer(R"([{"op":"connect"},
        {"op":"send","fields":["registparam","ViewMenu/MenuList"]},
        {"op":"recv_until","fields":["registered","ViewMenu/MenuList","l","0"]},
        {"op":"send","fields":["registparam","ViewMenu/RefreshMenuList"]},
        {"op":"recv_until","fields":["registered","ViewMenu/RefreshMenuList","e","0"]},
        {"op":"send","fields":["setvalue","ViewMenu/RefreshMenuList","e","1"]},
        {"op":"recv_until","fields":["max","ViewMenu/MenuList","l","4"]},
        {"op":"send","fields":["setvalue","ViewMenu/RefreshMenuList","e","1"]},
        {"op":"recv_until","fields":["max","ViewMenu/MenuList","l","4"]},
        {"op":"close"}])");
    // The registration's type, then one per refresh.
    EXPECT_EQ(TypeMessages(twice), 3);

    // Two times 100 requests with an empty value race each other, followed by a list value that is
    // no number. The closing getvalue shows that connection b still gets answers after them.
    const auto flood = Peer(R"([{"op":"connect","conn":"a"},{"op":"connect","conn":"b"},
        {"op":"send","conn":"a","fields":["registparam","ViewMenu/RefreshMenuList"]},
        {"op":"recv_until","conn":"a","fields":["registered","ViewMenu/RefreshMenuList","e","0"]},
        {"op":"send","conn":"b","fields":["registparam","ViewMenu/RefreshMenuList"]},
        {"op":"recv_until","conn":"b","fields":["registered","ViewMenu/RefreshMenuList","e","0"]},
        {"op":"send","conn":"b","fields":["registparam","ViewMenu/MenuList"]},
        {"op":"recv_until","conn":"b","fields":["registered","ViewMenu/MenuList","l","0"]},
        {"op":"send","conn":"b","fields":["registparam","ViewMenu/EditFunction/Enable"]},
        {"op":"recv_until","conn":"b","fields":["registered","ViewMenu/EditFunction/Enable","o","0"]},
        {"op":"send_many","conn":"a","fields":["setvalue","ViewMenu/RefreshMenuList","e",""],"count":100},
        {"op":"send_many","conn":"b","fields":["setvalue","ViewMenu/RefreshMenuList","e",""],"count":100},
        {"op":"send","conn":"b","fields":["setvalue","ViewMenu/MenuList","l","x"]},
        {"op":"send","conn":"b","fields":["getvalue","ViewMenu/EditFunction/Enable"]},
        {"op":"recv_until","conn":"b","fields":["value","ViewMenu/EditFunction/Enable","o","1"]},
        {"op":"close","conn":"a"},{"op":"close","conn":"b"}])");
    // The connections are closed by now, but refreshes may still be queued. Comparing earlier
    // could catch the menu half-way.
    ASSERT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(30000));
    Strings after;
    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(VM::kID_MenuList))->GetTextChoices(after);
    EXPECT_EQ(after, menu);
    // How many messages the flood yields depends on timing, so the test asks just for a non-empty
    // reply and relies on the menu comparison.
    EXPECT_GE(flood.size(), 1u);
}

}  // namespace
