#include "Power.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Centre {
    // Held while a notice is delivered and while observers change, so that removal waits for
    // a delivery on another thread; recursive, so that observers may register and remove
    // observers from inside their call.
    std::recursive_mutex mutex;
    std::map<uint64_t, std::shared_ptr<PowerNotifications::Observer>> observers;
    uint64_t nextToken = 1;
};

Centre& centre()
{
    static Centre* c = new Centre;  // never destroyed: observers may leave during exit
    return *c;
}

}  // namespace

uint64_t PowerNotifications::addObserver(Observer observer)
{
    if (!observer)
        return 0;
    Centre& c = centre();
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    const uint64_t token = c.nextToken++;
    c.observers.emplace(token, std::make_shared<Observer>(std::move(observer)));
    return token;
}

void PowerNotifications::removeObserver(uint64_t token)
{
    Centre& c = centre();
    std::shared_ptr<Observer> gone;  // destroyed after the lock, should it own something that removes
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    if (auto it = c.observers.find(token); it != c.observers.end()) {
        gone = std::move(it->second);
        c.observers.erase(it);
    }
}

int PowerNotifications::numObservers()
{
    Centre& c = centre();
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    return int(c.observers.size());
}

void PowerNotifications::simulate(PowerNotice notice)
{
    Centre& c = centre();
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    std::vector<uint64_t> tokens;
    tokens.reserve(c.observers.size());
    for (const auto& [token, observer] : c.observers)
        tokens.push_back(token);
    for (const uint64_t token : tokens) {
        auto it = c.observers.find(token);
        if (it == c.observers.end())
            continue;  // removed by an earlier observer of this notice
        const std::shared_ptr<Observer> observer = it->second;  // kept while it runs
        (*observer)(notice);
    }
}

namespace {
struct AssertionTable {
    std::mutex mutex;
    uint32_t next = 1;
    std::vector<PowerAssertions::Assertion> assertions;
};
AssertionTable& assertionTable()
{
    static AssertionTable table;
    return table;
}
}  // namespace

uint32_t PowerAssertions::create(const std::string& type, int level, const std::string& reason)
{
    if (type.empty())
        return 0;
    AssertionTable& t = assertionTable();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const uint32_t id = t.next++;
    t.assertions.push_back({id, type, level, reason});
    return id;
}

bool PowerAssertions::release(uint32_t id)
{
    AssertionTable& t = assertionTable();
    const std::lock_guard<std::mutex> lock(t.mutex);
    for (auto it = t.assertions.begin(); it != t.assertions.end(); ++it)
        if (it->id == id) {
            t.assertions.erase(it);
            return true;
        }
    return false;
}

std::vector<PowerAssertions::Assertion> PowerAssertions::active()
{
    AssertionTable& t = assertionTable();
    const std::lock_guard<std::mutex> lock(t.mutex);
    return t.assertions;
}

}  // namespace platform
