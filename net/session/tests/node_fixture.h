// A game VM with the engine object and the network classes in "varnok", the process clock faked,
// and transports made by the test: fakes (no network) or real loopback transports. The test is the
// game thread: it runs scripts and update steps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/packed_table.h"
#include "app/core/registration_hooks.h"
#include "app/core/script_host.h"
#include "app/core/system.h"
#include "net/session/network_node.h"
#include "net/session/tests/fake_transport.h"
#include "net/transport/udp.h"
#include "platform/clock/clock.h"
#include "script/sqrat/sqrat.h"

namespace NetTest {

class NodeFixture : public ::testing::Test {
protected:
    using Strings = std::vector<std::string>;

    // Fakes unless the test asks for real transports before SetUp.
    explicit NodeFixture(bool realTransports = false) : real_(realTransports) {}

    void SetUp() override {
        clock_ = std::make_shared<platform::FakeClock>(1'000'000'000);
        platform::SetClock(clock_);
        Varnok::SetTransportFactory([this]() -> std::shared_ptr<ZQ4::IUDP> {
            if (real_) {
                auto udp = ZQ4::UDP::Create();
                udps_.push_back(udp);
                return udp;
            }
            auto fake = std::make_shared<FakeTransport>();
            fakes_.push_back(fake);
            return fake;
        });
        Varnok::InstallNetworkClasses();
        v_ = Varnok::CreateScriptVM();
        // The engine's own tick runs on real time; the process clock is the fake one.
        system_ = Varnok::System::Create(std::make_shared<platform::SystemClock>());
        Varnok::SetSystem(system_);
        Sqrat::RootTable root(v_);
        root.Func("note", [this](std::string s) { notes_.push_back(std::move(s)); });
        Sqrat::Table varnok(v_);
        root.Bind("varnok", varnok);
        system_->RegisterScriptAPI(varnok);
        Run("function text(t) { local s = \"\"; foreach (k, v in t) s += k + \"=\" + v + \";\"; return s; }");
    }
    void TearDown() override {
        system_->Shutdown();
        // Engine objects the close destroys release their script values into the closing VM.
        system_->CloseVM(v_);
        Varnok::SetSystem(nullptr);
        system_.reset();
        Varnok::SetClassRegistration(Varnok::ClassStep::NetworkServer, {});
        Varnok::SetClassRegistration(Varnok::ClassStep::NetworkClient, {});
        Varnok::SetTransportFactory({});
        udps_.clear();
        fakes_.clear();
        platform::SetClock(nullptr);
    }

    void Run(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error << "\n" << source;
    }
    std::string RunError(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        EXPECT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        EXPECT_FALSE(script.Run(error));
        return error;
    }
    Strings TakeNotes() { return std::move(notes_); }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) system_->Update();
    }

    // The node behind a root variable.
    template <class T>
    T* Node(const char* name) {
        return Sqrat::RootTable(v_).GetSlot(name).Cast<T*>();
    }
    // A packed table { n = value }.
    std::vector<std::uint8_t> Packed(int value) {
        Sqrat::Table t(v_);
        t.SetValue("n", value);
        std::vector<std::uint8_t> out;
        Varnok::PackTableToVector(t, out);
        return out;
    }
    std::vector<std::uint8_t> UserMessage(std::uint32_t sequence, int value) {
        const auto table = Packed(value);
        std::vector<std::uint8_t> out;
        Varnok::Write(Varnok::UserMessage{sequence, table}, out);
        return out;
    }

    // On real time: an update step every millisecond until `done` or `limitMs` steps.
    template <class Pred>
    bool Pump(Pred done, int limitMs) {
        for (int i = 0; i < limitMs; ++i) {
            system_->Update();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // An integer root variable of the scripts.
    int Global(const char* name) { return Sqrat::RootTable(v_).GetSlot(name).Cast<int>(); }

    // Runs update steps and moves the fake clock until `done` or `limitMs` of fake time: each
    // move waits until `waiters` transport threads wait with deadlines ahead (all did their work)
    // and then `slackMs` of real time for datagrams in flight.
    template <class Pred>
    bool RunUntil(Pred done, std::size_t waiters, std::uint64_t limitMs, int slackMs = 1) {
        const std::uint64_t start = clock_->NowNs();
        while (clock_->NowNs() - start < limitMs * 1'000'000u) {
            bool settled = false;
            for (int i = 0; i < 4000 && !settled; ++i) {
                system_->Update();
                if (done()) return true;
                settled = clock_->WaitForWaiters(waiters, 0) && clock_->EarliestWaitNs() > clock_->NowNs();
                if (!settled) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (!settled) return done();
            for (int i = 0; i < slackMs; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                system_->Update();
                if (done()) return true;
            }
            clock_->AdvanceNs(clock_->EarliestWaitNs() - clock_->NowNs());
        }
        return done();
    }

    bool real_;
    std::shared_ptr<platform::FakeClock> clock_;
    HSQUIRRELVM v_ = nullptr;
    std::shared_ptr<Varnok::System> system_;
    Strings notes_;
    std::vector<std::shared_ptr<ZQ4::UDP>> udps_;
    std::vector<std::shared_ptr<FakeTransport>> fakes_;
};

}  // namespace NetTest
