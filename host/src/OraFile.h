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

inline const std::string* findAttr(const FileAttributes& a, const char* key) {
    for (const auto& kv : a)
        if (kv.first == key) return &kv.second;
    return nullptr;
}
inline std::string attrOf(const FileAttributes& a, const char* key) {
    const std::string* v = findAttr(a, key);
    return v ? *v : std::string();
}
inline bool hasAttr(const FileAttributes& a, const char* key) { return findAttr(a, key) != nullptr; }

// Elements as stack.xml text, with how many they are and how deep they nest among
// themselves (1: none inside another), for the writer's count.
struct OraMarkup {
    std::string xml;
    size_t elements = 0;
    int depth = 0;
};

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
        OraMarkup inner;  // the layer element's own children, as written back
    };
    struct Element {
        OraMarkup xml;
        OraPlace place;
    };
    // An archive entry the host does not write itself, carried over as it stood: its name's
    // bytes and whether the directory marks them UTF-8, its bytes as compressed in the file,
    // and what the zip directory says of them.
    struct Entry {
        std::string name;
        bool utf8 = false;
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
    OraMarkup beforeStack, afterStack;
    std::vector<Entry> entries;

    const Group* group(int g) const { return g >= 0 && static_cast<size_t>(g) < groups.size() ? &groups[static_cast<size_t>(g)] : nullptr; }
    const Layer* layer(uint32_t key) const { return key && key <= layers.size() ? &layers[key - 1] : nullptr; }
};

}  // namespace host
