// A picker window in process: a fresh home, a zeroed globals block, the controller made and
// initialised as a pick does, the host's colour conversion, and alerts recorded, not shown.
#pragma once

#include <gtest/gtest.h>

#include "SwatchList.h"
#include "TabloraControler.h"
#include "TabloraGlobals.h"

#include <common/ProtocolControler.h>
#include <host/ColorServices.h>
#include <testsupport/FreshHome.h>
#include <toolkit/Application.h>

#include <memory>
#include <string>
#include <vector>

class TabloraFixture : public ::testing::Test {
protected:
    TabloraFixture() : home_("tablora-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        tk::loadApplication();
        block_ = std::make_unique<TabloraGlobals>();
        gData = block_.get();
    }
    ~TabloraFixture() override {
        delete gTabloraControler;
        gData = nullptr;
    }

    // A pick's controller; with `record`, the pick's incoming colour.
    TabloraControler& open(PickerRecord* record = nullptr) {
        delete gTabloraControler;
        gData->record = record;
        auto* c = new TabloraControler();
        c->colorConverter = [](int16_t s, int16_t r, int16_t* v) { return int16_t(host::color::convert(s, r, v)); };
        c->runAlert = [this](const TabloraControler::AlertRequest& a) {
            alerts.push_back(a.message + "|" + a.informative);
            return 1000;
        };
        c->init();
        return *c;
    }
    TabloraControler& c() { return *gTabloraControler; }

    static void setRow(FCOStruct* rows, int i, const std::string& name, int r, int g, int b) {
        setSwatchName(rows[i].Namen, name);
        rows[i].SRed = r;
        rows[i].SGreen = g;
        rows[i].SBlue = b;
    }

    testsupport::FreshHome home_;
    std::unique_ptr<TabloraGlobals> block_;
    std::vector<std::string> alerts;
};
