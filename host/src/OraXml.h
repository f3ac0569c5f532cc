// stack.xml's XML: a reader of the text into a tree of elements, and the text of values,
// character data and elements as the writer puts them, so that an XML reader reads them as
// the host does.
#pragma once

#include <string>
#include <vector>

#include "OraFile.h"
#include "OraLimits.h"

namespace host {

// An element of stack.xml; one without a name is a run of text (comments, processing
// instructions and runs of white space dropped).
struct XmlElement {
    std::string name;
    FileAttributes attrs;
    std::vector<XmlElement> children;
    std::string text;
    const std::string* find(const char* key) const { return findAttr(attrs, key); }
};

// The document element of `xml`, every element, comment, declaration and attribute counted
// by `count` as it is read; in one pass, linear in its input.
XmlElement readXml(std::string xml, OraCount& count);

// Text for an attribute value: markup characters, tab, line feed and carriage return as
// references; what XML cannot hold (control characters, malformed UTF-8) as '?', as the
// reader reads it.
std::string xmlEscape(const std::string& s);
// Character data, escaped or in CDATA sections, whichever is shorter (a text of '&' is then
// no longer than it was read).
void appendXmlText(std::string& out, const std::string& text);
// An element as stack.xml text, children and text included, with its count.
void writeElement(const XmlElement& e, OraMarkup& out);

}  // namespace host
