// What an OpenRaster file held besides the document itself, kept by its reader for its
// writer: the attributes of each element, the elements and archive entries the host does not
// use, and where the groups that lose their layers stood.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace host {

// Attributes of an element in file order, as they stood.
using FileAttributes = std::vector<std::pair<std::string, std::string>>;

// Something written in a stack where it stood, not drawn: a group that has lost its layers or
// an element the host does not know. It goes just above the sibling group or the sibling layer
// (by fileKey) it stood above in the file; neither: at its parent's bottom. `order` is its
// place in the file among the others.
struct OraPlace {
    int parent = -1;
    int aboveGroup = -1;
    uint32_t aboveLayer = 0;
    size_t order = 0;
};

struct OraFile {
    struct Group {
        FileAttributes attributes;
        OraPlace place;
    };
    struct Layer {
        FileAttributes attributes;
        std::string inner;  // the layer element's own children, as written back
    };
    struct Element {
        std::string xml;
        OraPlace place;
    };
    // An archive entry the host does not write itself, carried over as it stood: its bytes
    // as compressed in the file, and what the zip directory says of them.
    struct Entry {
        std::string name;
        std::vector<uint8_t> packed;
        uint64_t size = 0;
        uint32_t crc = 0;
        int32_t method = 0;
        time_t mtime = 0;
    };

    FileAttributes image, stack;
    std::vector<Group> groups;  // by the document's group index
    std::vector<Layer> layers;  // by fileKey - 1
    std::vector<Element> elements;
    // <image>'s other children, before and after its stack.
    std::string beforeStack, afterStack;
    std::vector<Entry> entries;
    size_t elementCount = 0;  // elements of stack.xml as read

    const Group* group(int g) const { return g >= 0 && static_cast<size_t>(g) < groups.size() ? &groups[static_cast<size_t>(g)] : nullptr; }
    const Layer* layer(uint32_t key) const { return key && key <= layers.size() ? &layers[key - 1] : nullptr; }
};

}  // namespace host
