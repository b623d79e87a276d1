// A game VM with the engine object bound to its "varnok" table, for the engine object's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/script_host.h"
#include "app/core/system.h"
#include "script/sqrat/sqrat.h"

namespace qvtest {

// Steps the game thread until pred holds (a few seconds at most).
template <class Pred>
bool PumpUntil(Varnok::System& system, Pred pred) {
    for (int i = 0; i < 20000; ++i) {
        system.Update();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

class SystemFixture : public ::testing::Test {
protected:
    void SetUp() override {
        v_ = Varnok::CreateScriptVM();
        system_ = Varnok::System::Create(clock_);
        Sqrat::RootTable root(v_);
        root.Func("note", [this](std::string s) { Note(std::move(s)); });
        Sqrat::Table varnok(v_);
        root.Bind("varnok", varnok);
        system_->RegisterScriptAPI(varnok);
    }
    void TearDown() override {
        system_->Shutdown();
        sq_close(v_);
        system_.reset();
    }

    void RunScript(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }
    // The global update function = the root function `name`.
    void SetGlobal(const char* name) { system_->SetGlobalUpdateFunction(Sqrat::RootTable(v_).GetSlot(name)); }

    void Note(std::string s) {
        std::lock_guard lock(notesMutex_);
        notes_.push_back(std::move(s));
    }
    std::vector<std::string> TakeNotes() {
        std::lock_guard lock(notesMutex_);
        return std::move(notes_);
    }

    std::shared_ptr<platform::IClock> clock_;  // null: the system clock
    HSQUIRRELVM v_ = nullptr;
    std::shared_ptr<Varnok::System> system_;
    std::mutex notesMutex_;
    std::vector<std::string> notes_;
};

}  // namespace qvtest
