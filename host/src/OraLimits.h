// What stack.xml may hold, counted one way by the reader as it reads a file and by the writer
// as it writes one: whatever the host opens it can save, and open again.
#pragma once

#include <cstddef>
#include <utility>
#include <string>

#include "host/Document.h"

namespace host {

struct OraLimits {
    static constexpr int kMaxDepth = 64;             // elements inside elements, <image> 1 deep
    static constexpr size_t kMaxElements = 100000;
    static constexpr size_t kMaxMarkup = 100000;     // comments, declarations and processing instructions
    static constexpr size_t kMaxLayers = 10000;
    static constexpr size_t kMaxGroups = 10000;
    static constexpr size_t kMaxAttributes = 256;    // on one element, besides the host's own
    static constexpr size_t kMaxNameBytes = 1024;    // of an element or attribute name
    static constexpr size_t kMaxValueBytes = 65536;  // of an attribute value, as read
    static constexpr size_t kMaxStackXmlBytes = size_t(16) << 20;

    // Attributes the writer may add to an element: not counted toward kMaxAttributes, so that
    // what the host writes it reads again.
    static bool hostAttribute(const std::string& name);
};

// One stack.xml counted against OraLimits; what passes a bound throws `prefix` and the bound.
class OraCount {
public:
    explicit OraCount(std::string prefix) : prefix_(std::move(prefix)) {}

    [[noreturn]] void fail(const std::string& what) const { throw Error(prefix_ + what); }

    // An element `depth` deep.
    void element(int depth) {
        if (depth > OraLimits::kMaxDepth)
            fail("nests elements more than " + std::to_string(OraLimits::kMaxDepth) + " deep (the host's limit)");
        if (++elements_ > OraLimits::kMaxElements) fail("has more than " + std::to_string(OraLimits::kMaxElements) + " elements");
    }
    // `count` elements written as they were read, the outermost `depth` deep and `nest` deep
    // among themselves (1: none inside another).
    void elements(size_t count, int depth, int nest) {
        if (!count) return;
        element(depth + nest - 1);
        elements_ += count - 1;
        if (elements_ > OraLimits::kMaxElements) fail("has more than " + std::to_string(OraLimits::kMaxElements) + " elements");
    }
    void markup() {
        if (++markup_ > OraLimits::kMaxMarkup)
            fail("has more than " + std::to_string(OraLimits::kMaxMarkup) + " comments, declarations and processing instructions");
    }
    void layer() {
        if (++layers_ > OraLimits::kMaxLayers) fail("has more than " + std::to_string(OraLimits::kMaxLayers) + " layers");
    }
    void group() {
        if (++groups_ > OraLimits::kMaxGroups) fail("has more than " + std::to_string(OraLimits::kMaxGroups) + " layer groups");
    }
    void value(const std::string& attribute, const std::string& element, size_t bytes) const {
        if (bytes > OraLimits::kMaxValueBytes)
            fail("has a value of attribute \"" + attribute + "\" in <" + element + "> longer than " +
                 std::to_string(OraLimits::kMaxValueBytes) + " bytes");
    }
    void bytes(size_t n) const {
        if (n > OraLimits::kMaxStackXmlBytes)
            fail("is larger than " + std::to_string(OraLimits::kMaxStackXmlBytes >> 20) + " MB (the host's limit)");
    }

    size_t elementCount() const { return elements_; }

private:
    std::string prefix_;
    size_t elements_ = 0, markup_ = 0, layers_ = 0, groups_ = 0;
};

}  // namespace host
