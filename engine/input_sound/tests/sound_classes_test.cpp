// The script sound classes in a game VM with the engine object: scripts drive players on the
// recording back end; the test steps the sound signal, the fake clock and the update step.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/registration_hooks.h"
#include "app/core/script_host.h"
#include "app/core/system.h"
#include "engine/input_sound/sound_classes.h"
#include "engine/input_sound/tests/sound_fixture.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

// Each test gets a fresh script VM bound to a System whose sound is the recording service, so
// scripts drive players whose buffers the test reads back from rec_.device; nothing fires the
// sound signal or the update step unless a test calls rec_.Tick() or system_->Update().
class SoundClassesTest : public ::testing::Test {
protected:
    // InstallSoundClasses runs first, ahead of the VM and the System; the varnok table is bound
    // into the root table and then filled by RegisterScriptAPI, so scripts reach the classes as
    // varnok.Name, while note() hands script strings back to the test.
    void SetUp() override {
        InstallSoundClasses();
        v_ = CreateScriptVM();
        system_ = System::Create(std::make_shared<platform::SystemClock>());
        system_->SetSound(rec_.sound);
        SetSystem(system_);
        Sqrat::RootTable root(v_);
        root.Func("note", [this](std::string s) { notes_.push_back(std::move(s)); });
        Sqrat::Table varnok(v_);
        root.Bind("varnok", varnok);
        system_->RegisterScriptAPI(varnok);
        dir_.Write("se.wav", qvtest::AsText(qvtools::WriteRiffWave(
                                 qvtools::SynthesizePcm(qvtools::ToneDescription(440, 0.1, 22050, 1)))));
        dir_.Write("bgm.ogg", qvtest::AsText(qvtest::ToneOgg(440, 1.0)));
    }
    // The System is shut down before the VM is closed, and the global system is cleared before the
    // last reference goes; the sound step's registration is then set to empty, the counterpart of
    // InstallSoundClasses.
    void TearDown() override {
        system_->Shutdown();
        sq_close(v_);
        SetSystem(nullptr);
        system_.reset();
        SetClassRegistration(ClassStep::Sound, {});
    }

    // ASSERT inside this void helper only leaves the helper, so a failed compile or run is
    // reported but the test body goes on.
    void Run(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }
    // For scripts that must fail at run time: it expects a clean compile and a failed run, and
    // returns the error text for the caller to search.
    std::string RunError(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        EXPECT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        EXPECT_FALSE(script.Run(error));
        return error;
    }
    // The script string literal of a path in the test folder.
    std::string Quoted(const std::string& name) { return "\"" + dir_.Path(name) + "\""; }
    std::vector<std::string> TakeNotes() { return std::move(notes_); }
    static bool Has(const std::vector<std::string>& calls, const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    // Declared first, so the fake clock is in place before the recording service is built and is
    // put back only after every other member has been destroyed.
    qvtest::FakeTime time_;
    qvtest::RecordingSound rec_;
    qvtest::TempDir dir_;
    HSQUIRRELVM v_ = nullptr;
    std::shared_ptr<System> system_;
    std::vector<std::string> notes_;
};

TEST_F(SoundClassesTest, ClassesAreRegisteredAtTheSoundStep) {
    Run("note((\"SoundPlayer\" in varnok) + \" \" + (\"StreamingSoundPlayer\" in varnok) + \" \" + "
        "(\"VolumeController\" in varnok));");
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true true true"});
}

TEST_F(SoundClassesTest, SoundPlayerPlaysOnceAndRewindsOnRequest) {
    Run("se <- varnok.SoundPlayer(); note(\"\" + se.RawOpen(" + Quoted("se.wav") + ")); se.Play(false);");
    auto buffer = rec_.device->Last();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"});
    EXPECT_EQ(buffer->Calls().back(), "Play(0)");
    Run("se.SetPos(100); se.Stop(); se.Play(false);");
    auto calls = buffer->Calls();
    EXPECT_FALSE(Has(calls, "SetCurrentPosition(0)")) << "Play(false) goes on where it stopped";
    EXPECT_EQ(calls.back(), "Play(0)");
    // Calls are cleared so the next check sees exactly what Play(true) records: a rewind to 0,
    // then Play(0).
    buffer->ClearCalls();
    Run("se.Play(true);");
    EXPECT_EQ(buffer->Calls(), (std::vector<std::string>{"SetCurrentPosition(0)", "Play(0)"}));

    // A file that gives no buffer: false, and the controls do nothing.
    Run("bad <- varnok.SoundPlayer(); note(\"\" + bad.RawOpen(\"no such file\")); bad.Play(true); "
        "bad.Stop();");
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"});
    // "Open" reads through the packages: no set is published here, so the plain path works too.
    Run("note(\"\" + se.Open(" + Quoted("se.wav") + "));");
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"});
}

TEST_F(SoundClassesTest, WrongArgumentsReadAsZeroAndCountsAreChecked) {
    // A string where a number belongs reads as 0, and volume 0 is recorded as -10000; true reads
    // as 1 and is recorded as 0.
    Run("se <- varnok.SoundPlayer(); se.RawOpen(" + Quoted("se.wav") + "); se.SetVolume(\"loud\");");
    EXPECT_EQ(rec_.device->Last()->GetVolume(), -10000);
    Run("se.SetVolume(true);");
    EXPECT_EQ(rec_.device->Last()->GetVolume(), 0) << "a bool is a number here";
    Run("note(\"\" + se.RawOpen(5));");
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"false"});
    // Too few arguments are a run-time error rather than zeros: each of these calls is one
    // parameter short.
    EXPECT_NE(RunError("se.Play();").find("wrong number of parameters"), std::string::npos);
    EXPECT_NE(RunError("varnok.VolumeController().Add();").find("wrong number of parameters"),
              std::string::npos);
    EXPECT_NE(RunError("varnok.StreamingSoundPlayer().Fade(1.0, 2);").find("wrong number of parameters"),
              std::string::npos);
}

TEST_F(SoundClassesTest, ControllersTakePlayersAndIgnoreOtherValues) {
    // se sits under both a and b, and b itself is added under a; a number, null, a table and an
    // instance of an unrelated class all go to Add without an error.
    Run("class Other {} se <- varnok.SoundPlayer(); se.RawOpen(" + Quoted("se.wav") +
        ");"
        "a <- varnok.VolumeController(); b <- varnok.VolumeController();"
        "a.Add(se); b.Add(se); a.Add(b); a.Add(5); a.Add(null); a.Add({}); a.Add(Other());"
        "a.SetVolume(0.5);");
    auto buffer = rec_.device->Last();
    EXPECT_EQ(buffer->GetVolume(), -1000);
    Run("b.SetVolume(0.25);");  // the player follows whichever controller changed last
    // Here se follows b, which sits under a: 0.25 times a's 0.5 is 0.125, recorded as -3000, one
    // -1000 step per halving, just as 0.5 gave -1000 above.
    EXPECT_EQ(buffer->GetVolume(), -3000);
    Run("a.SetVolume(1.0);");
    EXPECT_EQ(buffer->GetVolume(), -2000) << "through b, now at 0.25 under a at 1.0";

    // A controller's fade of time 0 lands at the next sound tick.
    Run("a.Fade(0.5, 0, 1.0);");
    // The script only starts the fade; the level moves when rec_.Tick() fires the sound signal,
    // and a at 0.5 over b at 0.25 gives 0.125, -3000 again.
    EXPECT_EQ(buffer->GetVolume(), -2000);
    rec_.Tick();
    EXPECT_EQ(buffer->GetVolume(), -3000);
}

TEST_F(SoundClassesTest, StreamingPlayerControls) {
    Run("bgm <- varnok.StreamingSoundPlayer(); note(\"\" + bgm.Open(" + Quoted("bgm.ogg") +
        ", true));"
        "bgm.Play(); bgm.Fade(0.3, 0, 1.0);");
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"true"});
    auto ring = rec_.device->Last();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->Playing());
    EXPECT_EQ(ring->GetVolume(), ZQ4::VolumeAttenuation(0.3f)) << "a streaming fade of time 0 is at once";
    Run("note(\"\" + bgm.GetPos()); bgm.SetPos(500); bgm.Stop();");
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"0"});
    EXPECT_FALSE(ring->Playing());
    // Open on a streaming player needs both the path and the loop flag, so one argument is an
    // error.
    EXPECT_NE(RunError("bgm.Open(\"x\");").find("wrong number of parameters"), std::string::npos);
}

TEST_F(SoundClassesTest, RawOpenOfAStreamReadsThroughThePackagesToo) {
    const qvtools::Bytes ogg = qvtest::ToneOgg(440, 0.3);
    qvtest::PackageFolder folder;
    folder.Pack("qavrin.pak",
                {{"data/bgm.ogg", ogg},
                 {"data/se.wav",
                  qvtools::WriteRiffWave(qvtools::SynthesizePcm(qvtools::ToneDescription(440, 0.1)))}});
    // The set lives on the stack, so it is unpublished with SetPackageSet(nullptr) before any
    // check and before it goes out of scope.
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ZQ4::SetPackageSet(&set);
    Run("local s = varnok.StreamingSoundPlayer(); note(s.Open(\"data/bgm.ogg\", false) + \" \" + "
        "s.RawOpen(\"data/bgm.ogg\", false));"
        "local p = varnok.SoundPlayer(); note(p.Open(\"data/se.wav\") + \" \" + "
        "p.RawOpen(\"data/se.wav\"));");
    ZQ4::SetPackageSet(nullptr);
    // Both opens of the stream read through the packages, while the plain player's RawOpen does
    // not and fails on the packed path.
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true true", "true false"}));
}

TEST_F(SoundClassesTest, FadeBackgroundKeepsThePlayerUntilItHasStopped) {
    Run("bgm <- varnok.StreamingSoundPlayer(); bgm.Open(" + Quoted("bgm.ogg") +
        ", true); bgm.Play();"
        "bgm.FadeBackground(1000, 1.0); bgm = null;");
    // A weak_ptr keeps the test from holding the buffer itself, so its expiry shows that the
    // engine dropped its last reference once the script let go of bgm.
    std::weak_ptr<qvtest::RecordingBuffer> ring = rec_.device->Last();
    ASSERT_FALSE(ring.expired());
    // An update before the clock moves leaves the fading player in place; half of the 1000 ms fade
    // later, a tick brings the level to -1000.
    system_->Update();
    time_.AdvanceMs(500);
    rec_.Tick();
    ASSERT_FALSE(ring.expired());
    EXPECT_EQ(ring.lock()->GetVolume(), -1000);
    system_->Update();
    EXPECT_FALSE(ring.expired()) << "still playing: kept";
    time_.AdvanceMs(500);
    rec_.Tick();
    ASSERT_FALSE(ring.expired());
    EXPECT_FALSE(ring.lock()->Playing());
    system_->Update();
    EXPECT_TRUE(ring.expired()) << "released at the next update step";

    // Time 0 stops at once, so the player goes at the next step.
    Run("bgm <- varnok.StreamingSoundPlayer(); bgm.Open(" + Quoted("bgm.ogg") +
        ", false); bgm.Play();"
        "bgm.FadeBackground(0, 1.0); bgm = null;");
    ring = rec_.device->Last();
    ASSERT_FALSE(ring.expired());
    EXPECT_FALSE(ring.lock()->Playing());
    system_->Update();
    EXPECT_TRUE(ring.expired());
}

TEST_F(SoundClassesTest, StopBackgroundReleasesAtTheNextStepWithoutStopping) {
    Run("bgm <- varnok.StreamingSoundPlayer(); bgm.Open(" + Quoted("bgm.ogg") +
        ", true); bgm.Play();"
        "bgm.StopBackground(); bgm = null;");
    std::weak_ptr<qvtest::RecordingBuffer> ring = rec_.device->Last();
    ASSERT_FALSE(ring.expired());
    EXPECT_TRUE(ring.lock()->Playing());
    system_->Update();
    EXPECT_TRUE(ring.expired());
}

}  // namespace
}  // namespace Varnok
