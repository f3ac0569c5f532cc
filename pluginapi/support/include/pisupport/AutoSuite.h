// Suite accessor: acquires the suite through sSPBasic at first use and throws the host's
// code (as uint32_t) when it cannot. Entries catch everything and map it to a result.
#pragma once
#include <cstdint>
#include "Globals.h"

template <typename Suite>
class AutoSuite {
public:
    AutoSuite(const char* name, int32_t version) : name_(name), version_(version) {}
    AutoSuite(const AutoSuite&) = delete;
    AutoSuite& operator=(const AutoSuite&) = delete;
    ~AutoSuite() { Unload(); }

    const Suite* operator->() { return get(); }
    const Suite* get() {
        if (suite_ && basic_ == sSPBasic) return suite_;
        Unload();
        if (!sSPBasic) throw static_cast<uint32_t>(kSPBadParameterError);
        const void* s = nullptr;
        SPErr err = sSPBasic->AcquireSuite(name_, version_, &s);
        if (err != kSPNoError || !s) throw static_cast<uint32_t>(err != kSPNoError ? err : kSPSuiteNotFoundError);
        suite_ = static_cast<const Suite*>(s);
        basic_ = sSPBasic;
        return suite_;
    }
    // Gives the suite back; the next use acquires it again.
    void Unload() {
        if (suite_ && basic_) basic_->ReleaseSuite(name_, version_);
        suite_ = nullptr;
        basic_ = nullptr;
    }
    bool loaded() const { return suite_ != nullptr; }

private:
    const char* name_;
    int32_t version_;
    const Suite* suite_ = nullptr;
    SPBasicSuite* basic_ = nullptr;
};
