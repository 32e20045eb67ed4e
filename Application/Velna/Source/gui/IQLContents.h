#pragma once
// What the launcher asks of each of its pages.

class VelnaDocument;

namespace Velna {

class IQLContents {
public:
    virtual ~IQLContents() = default;
    // The page has become the launcher's current page.
    virtual void tabSelected() = 0;
    // A new project document, owned by the caller from then on, or null when the page cannot
    // make one (the page has then shown its own message).
    virtual VelnaDocument* newDocument() = 0;
};

}  // namespace Velna
