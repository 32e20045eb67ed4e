#include "AsyncFunctionCaller.h"

#include <stdexcept>
#include <utility>

namespace Tonehaven {

AsyncFunctionCaller::AsyncFunctionCaller(std::function<void()> function) : m_function(std::move(function))
{
    if (!m_function)
        throw std::invalid_argument("AsyncFunctionCaller needs a function");
}

AsyncFunctionCaller::~AsyncFunctionCaller() { cancelPendingUpdate(); }

void AsyncFunctionCaller::handleAsyncUpdate() { m_function(); }

}  // namespace Tonehaven
