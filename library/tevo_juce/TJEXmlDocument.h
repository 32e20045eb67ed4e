#pragma once
#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

// Parsing XML from files and database columns with the framework's parser, which must only
// see what it handles safely. Its parser expands the entities of a document type declaration
// without limit and reads external ones from disk, and it descends one call level per
// element, so a deeply nested text would exhaust the stack. A text is therefore first read
// by a strict, non-recursive check of well-formed XML; only what passes is parsed.
class CTJEXmlDocument {
public:
    // Deeper nesting is refused.
    static constexpr int kMaxDepth = 256;

    // True when the bytes are well-formed UTF-8 XML of one root element made only of
    // elements, attributes, character data, CDATA sections, comments, processing
    // instructions and references to the five predefined entities or to characters XML
    // allows (control characters too, by reference only, as the framework writes them; never
    // NUL; and U+DC80..U+DCFF, the bytes of a file name that is not UTF-8, by reference only), nested at most kMaxDepth deep. A document type declaration is refused.
    static bool IsAcceptable(std::string_view utf8);

    // The document element of an acceptable text; null for any other text or a parse error.
    static std::unique_ptr<juce::XmlElement> ParseUtf8(std::string_view utf8);
    static std::unique_ptr<juce::XmlElement> Parse(const juce::String& text);
};
