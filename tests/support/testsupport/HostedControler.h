// A colour-reduction controller over a document of the test host, in a home of the test's
// own: the host session, the live filter record of the document, a fresh data block, and
// the alerts the controller asks (answered by `answer`). TearDown checks that no host
// buffer was left behind.
#pragma once

#include "PinxoraControler.h"

#include <host/FilterRun.h>
#include <host/Session.h>

#include <gtest/gtest.h>
#include <testsupport/FreshHome.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

template <class Controler = PinxoraControler>
class HostedControler : public ::testing::Test {
protected:
    void SetUp() override {
        freshHome = std::make_unique<FreshHome>(std::string("px-") +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        home = freshHome->path();
        session = std::make_unique<host::Session>();
        block = std::make_unique<PinxoraData>();
        std::memset(block.get(), 0, sizeof *block);
        gMyData = block.get();
        PinxoraControler::dropPlaneCache();
    }
    void TearDown() override {
        close();
        EXPECT_EQ(session->liveBuffers(), 0u) << "host buffers left behind";
        gFilterRecord = nullptr;
        sSPBasic = nullptr;
        gMyData = nullptr;
        session.reset();
        PinxoraControler::dropPlaneCache();
        freshHome.reset();
    }

    // Starts a run of the filter on `d` and makes the controller; opened() follows.
    void open(host::Document d) {
        doc = std::make_unique<host::Document>(std::move(d));
        session->activeDocument = doc.get();
        run = std::make_unique<host::FilterRun>(*session, *doc, "Pinxora64");
        gFilterRecord = run->record();
        sSPBasic = gFilterRecord->sSPBasic;
        px = std::make_unique<Controler>();
        px->runAlert = [this](const AlertRequest& r) {
            alerts.push_back(r);
            return answer;
        };
        opened();
    }
    // Ends the run: the picture and the work images go back to the host (closing() first).
    void close() {
        if (!px) return;
        PinxoraControler::setCurrentPicture(nullptr);
        closing();
        px->releaseWorkImages();
        px.reset();
        run.reset();
    }
    virtual void opened() {}
    virtual void closing() {}

    std::string workPath(const std::string& name) const { return freshHome->workPath(name); }

    std::unique_ptr<FreshHome> freshHome;
    std::filesystem::path home;
    std::unique_ptr<host::Session> session;
    std::unique_ptr<host::Document> doc;
    std::unique_ptr<host::FilterRun> run;
    std::unique_ptr<PinxoraData> block;
    std::unique_ptr<Controler> px;
    std::vector<AlertRequest> alerts;
    int answer = 1;
};

}  // namespace testsupport
