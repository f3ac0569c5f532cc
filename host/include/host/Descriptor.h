// Scripting descriptors as the host keeps them: ordered keys with typed values, and
// references. Descriptors travel in host handles and files as text, one key a line:
//
//     'Amnt' UntF '#Prc' 50
//     'disP' enum 'mooD' 'moD1'
//     'ignS' bool true
//     'Grid' tdta 00ff10...            (hex bytes)
//     'T   ' Objc 'Rctn' {             (nested descriptor up to the closing brace line)
//       'Top ' UntF '#Rlt' 0
//     }
//     'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' ; prop 'Chnl' 'fsel' }
//     'Nm  ' TEXT "text with \" and \\ escaped"
//     'Wdth' long -3      'Hght' doub 2.5      'Cls ' type 'Dcmn'
//
// Codes are four characters in single quotes. `#` starts a comment line. The reader bounds
// nesting (32 levels), the number of keys (100000) and data sizes (64 MiB).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pluginapi/PITypes.h>

namespace host {

struct RefEntry {
    uint32_t form = 0;         // formEnumerated, formProperty, formClass, formIndex, formIdentifier, formName
    uint32_t desiredClass = 0;
    uint32_t type = 0;         // enumerated: type
    uint32_t value = 0;        // enumerated value, property key, index or identifier
    std::string name;          // formName
};
using Reference = std::vector<RefEntry>;

struct Descriptor;

struct Value {
    uint32_t type = 0;         // typeInteger, typeFloat, typeUnitFloat, typeBoolean, typeEnumerated,
                               // typeObject, typeObjectSpecifier, typeRawData, typeChar, typeClass
    int32_t i = 0;
    double f = 0;
    uint32_t unit = 0;         // unit floats
    uint32_t enumType = 0, enumValue = 0;  // enumerated; classes use enumValue
    uint32_t objectClass = 0;
    std::shared_ptr<Descriptor> object;
    Reference ref;
    std::vector<uint8_t> data; // raw data and text (UTF-8)
    bool operator==(const Value& o) const;
};

struct Descriptor {
    std::vector<std::pair<uint32_t, Value>> items;

    const Value* find(uint32_t key) const;
    Value* find(uint32_t key);
    // Replaces the value of a present key in place, else appends.
    void put(uint32_t key, Value v);
    bool erase(uint32_t key);
    bool operator==(const Descriptor& o) const;
};

std::string fourccText(uint32_t code);  // "'Amnt'"
std::string toText(const Descriptor& d, int indent = 0);
// Throws host::Error with the line number on a fault.
Descriptor parseDescriptor(const std::string& text, const std::string& source = "descriptor");

}  // namespace host
