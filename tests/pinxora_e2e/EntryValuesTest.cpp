// The values that travel through the host's scripting: a played amount is clamped into the
// int16 the parameters hold (it used to wrap), dispositions map as the enumeration says.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pinxora.h"

TEST(EntryValues, PlayedAmountIsClampedBeforeItBecomesInt16) {
    const struct {
        double played;
        int16_t expected;
    } cases[] = {
        {50.0, 50}, {99.9, 99}, {-3.5, -3}, {40000.0, 32767}, {1e12, 32767}, {-1e12, -32768},
        {std::numeric_limits<double>::infinity(), 32767}, {std::nan(""), 7 /* keeps the current value */},
    };
    for (const auto& c : cases) EXPECT_EQ(percentFromScript(c.played, 7), c.expected) << c.played;
}

TEST(EntryValues, DispositionEnumeration) {
    for (int d : {0, 1, 2, 3}) EXPECT_EQ(ScriptToDialog(DialogToScript(static_cast<int16_t>(d))), d);
    EXPECT_EQ(DialogToScript(7), kDisposition1);
    EXPECT_EQ(DialogToScript(-1), kDisposition1);
    EXPECT_EQ(ScriptToDialog('moD9'), 1);
}

// The played descriptor through the host's live filter record: what is read, whether the
// window is wanted, the error of a foreign key, and the descriptor handle given back.
#include <memory>

#include "PinxoraShared.h"
#include "host/Descriptor.h"
#include "host/FilterRun.h"
#include "host/Session.h"

#include <pisupport/Globals.h>

namespace {

struct ScriptRun {
    host::Session session;
    host::Document doc = host::Document::make(4, 4, host::ColorMode::RGB, 8);
    host::FilterRun run{session, doc, "Pinxora64"};
    PinxoraParameters params{};
    std::unique_ptr<PinxoraData> block = std::make_unique<PinxoraData>();
    ScriptRun() {
        gFilterRecord = run.record();
        gParams = &params;
        gMyData = block.get();
        params.percent = 50;
        params.disposition = 0;
        block->dialogFlag = 1;
    }
    ~ScriptRun() {
        gFilterRecord = nullptr;
        gParams = nullptr;
        gMyData = nullptr;
    }
};

}  // namespace

TEST(EntryScripting, PlayedDescriptorIsReadAndDecidesTheWindow) {
    const struct {
        const char* text;  // null: no descriptor
        int16_t playInfo;
        OSErr error;
        uint8_t showWindow;
        int16_t percent, disposition;
    } cases[] = {
        {"'Amnt' UntF '#Prc' 30\n'disP' enum 'mooD' 'moD2'\n", plugInDialogDisplay, 0, 1, 30, 2},
        {"'Amnt' UntF '#Prc' 30\n'disP' enum 'mooD' 'moD2'\n", plugInDialogDontDisplay, 0, 0, 30, 2},
        {"'Amnt' UntF '#Prc' 30\n", plugInDialogSilent, 0, 0, 30, 0},
        {"'Amnt' UntF '#Prc' 1e9\n'disP' enum 'mooD' 'moD9'\n", plugInDialogDisplay, 0, 1, 32767, 1},
        // The values before the foreign key stay; the error keeps the window closed.
        {"'Amnt' UntF '#Prc' 20\n'disP' enum 'mooD' 'moD3'\n'Xtra' long 1\n", plugInDialogDisplay, readErr, 1, 20, 3},
        // Our own recording with the selection switch set plays back.
        {"'Amnt' UntF '#Prc' 50\n'disP' enum 'mooD' 'moD1'\n'ignS' bool true\n", plugInDialogDisplay, 0, 1, 50, 1},
        // Without a descriptor the block's dialog flag decides.
        {nullptr, plugInDialogDontDisplay, 0, 1, 50, 0},
    };
    for (const auto& c : cases) {
        ScriptRun s;
        std::optional<host::Descriptor> d;
        if (c.text) d = host::parseDescriptor(c.text);
        s.run.setDescriptor(d ? &*d : nullptr, c.playInfo);
        uint8_t show = 9;
        EXPECT_EQ(ReadScriptParameters(&show), c.error) << (c.text ? c.text : "none");
        EXPECT_EQ(show, c.showWindow) << (c.text ? c.text : "none");
        EXPECT_EQ(int(s.params.percent), c.percent) << (c.text ? c.text : "none");
        EXPECT_EQ(int(s.params.disposition), c.disposition) << (c.text ? c.text : "none");
        EXPECT_EQ(gFilterRecord->descriptorParameters->descriptor, nullptr);  // read and given back
    }
    ScriptRun s;
    EXPECT_EQ(ReadScriptParameters(nullptr), errAEParamMissed);
}

TEST(EntryScripting, RecordedDescriptorMapsTheDisposition) {
    ScriptRun s;
    s.params.disposition = 7;
    s.params.ignoreSelection = 1;
    ASSERT_EQ(WriteScriptParameters(), noErr);
    const auto rec = s.run.recordedDescriptor();
    ASSERT_TRUE(rec);
    EXPECT_EQ(host::toText(*rec), "'Amnt' UntF '#Prc' 50\n'disP' enum 'mooD' 'moD1'\n'ignS' bool true\n");
}
