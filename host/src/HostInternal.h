// Pieces of the host library shared between its source files only.
#pragma once

#include <map>
#include <set>

#include <pluginapi/PluginAPI.h>

#include "host/Session.h"

struct HostHandleRec {
    char* ptr = nullptr;  // first member: a Handle points here
    int32_t size = 0;
};

struct BufferRecord {
    std::vector<char> bytes;
    int locks = 0;
};

namespace host {

struct SessionAccess {
    static std::map<const void*, size_t>& buffers(Session& s);
    static std::set<BufferID>& records(Session& s);
};

// The channel-port suite and record procedures (FilterRun.cpp).
PSChannelPortsSuite1& channelPortsSuite();
ChannelPortProcs& channelPortRecordProcs();

}  // namespace host
