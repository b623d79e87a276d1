// Script bindings of the sound players and volume controllers.
#include "engine/input_sound/sound_classes.h"

#include "app/core/registration_hooks.h"
#include "app/core/system.h"
#include "framework/package_set.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// Gives null when there is no system, so "Open" then gets no buffer and fails, and a controller is
// built with a null sound service.
std::shared_ptr<ZQ4::ISound> EngineSound() {
    auto system = GetSystem();
    return system ? system->GetSound() : nullptr;
}

template <class T>
using ScriptClass = Sqrat::Class<T, Sqrat::SharedPoolAllocator<T>, Sqrat::Lenient>;

// "Add": players and controllers of this VM join; any other value is ignored.
SQInteger AddChild(HSQUIRRELVM v) {
    // Argument 1 is the instance the method was called on; it is null when "Add" is called on the
    // class itself.
    auto* self = Sqrat::GetInstance<VolumeController>(v, 1);
    if (self == nullptr) throw Sqrat::Exception("this function isn't static");
    std::shared_ptr<ZQ4::IVolume> child;
    // The three classes are tried in order, and the first that holds argument 2 becomes the child.
    // Any other value leaves child empty, so nothing is added and no error is raised.
    if (auto p = Sqrat::GetSharedPtr<SoundPlayer>(v, 2)) {
        child = std::move(p);
    } else if (auto s = Sqrat::GetSharedPtr<StreamingSoundPlayer>(v, 2)) {
        child = std::move(s);
    } else if (auto c = Sqrat::GetSharedPtr<VolumeController>(v, 2)) {
        child = std::move(c);
    }
    if (child) self->Add(child);
    // Returning 0 pushes no result, so the script call gives null.
    return 0;
}

}  // namespace

void StreamingSoundPlayer::FadeBackground(std::uint32_t milliseconds, float exponent) {
    // The lock comes before the fade starts. If the player has no shared owner, the fade still
    // runs but no task keeps the player alive.
    std::shared_ptr<StreamingSoundPlayer> self = weak_from_this().lock();
    StreamFadeOut(milliseconds, exponent, nullptr);
    auto system = GetSystem();
    if (!self || !system) return;
    // connect_extended hands the slot its own connection. On each update step the task returns
    // early while the buffer is still playing, which keeps its copy of self. Once the buffer has
    // stopped, the task disconnects itself.
    system->GetUpdateSignal().connect_extended([self](const boost::signals2::connection& task) mutable {
        if (self && (self->Status() & platform::sound::kStatusPlaying) != 0) return;
        task.disconnect();
        // Dropping the reference here frees the player now, rather than whenever the signal
        // discards the disconnected slot.
        self.reset();  // released here, on the game thread
    });
}

void StreamingSoundPlayer::StopBackground() {
    std::shared_ptr<StreamingSoundPlayer> self = weak_from_this().lock();
    auto system = GetSystem();
    if (!self || !system) return;
    // The empty lambda exists only to hold its copy of self until the task is run and released.
    ConnectTask(system->GetUpdateSignal(), [self] {});
}

VolumeController::VolumeController() : ZQ4::VolumeController(EngineSound()) {}

void RegisterSoundClasses(Sqrat::Table& table) {
    HSQUIRRELVM v = table.GetVM();

    ScriptClass<SoundPlayer> player(v, "SoundPlayer");
    player
        .Func("Open",
              [](SoundPlayer& p, std::string path) { return p.Open(EngineSound(), path, ZQ4::g_PackageSet); })
        .Func("RawOpen",
              [](SoundPlayer& p, std::string path) { return p.Open(EngineSound(), path, nullptr); })
        .Func("Play", [](SoundPlayer& p, bool rewind) { p.Play(rewind); })
        .Func("Stop", [](SoundPlayer& p) { p.Stop(); })
        .Func("SetPos",
              [](SoundPlayer& p, SQInteger position) { p.SetPos(static_cast<std::uint32_t>(position)); })
        .Func("SetVolume", [](SoundPlayer& p, float volume) { p.SetVolume(volume); });
    table.Bind("SoundPlayer", player);

    ScriptClass<StreamingSoundPlayer> stream(v, "StreamingSoundPlayer");
    // "Open" and "RawOpen" are the same lambda, so a streaming player takes no package set either
    // way.
    auto open = [](StreamingSoundPlayer& p, std::string path, bool loop) {
        return p.Open(EngineSound(), path, loop);
    };
    stream.Func("Open", open)
        .Func("RawOpen", open)
        .Func("Play", [](StreamingSoundPlayer& p) { p.Play(); })
        .Func("Stop", [](StreamingSoundPlayer& p) { p.Stop(); })
        .Func("SetPos",
              [](StreamingSoundPlayer& p, SQInteger ms) { p.StreamSetPos(static_cast<std::int32_t>(ms)); })
        .Func("GetPos", [](StreamingSoundPlayer& p) { return p.StreamGetPos(); })
        .Func("SetVolume", [](StreamingSoundPlayer& p, float volume) { p.SetVolume(volume); })
        .Func("Fade", [](StreamingSoundPlayer& p, float target, std::uint32_t ms,
                         float exponent) { p.StreamFade(target, ms, exponent); })
        .Func("FadeBackground", [](StreamingSoundPlayer& p, std::uint32_t ms,
                                   float exponent) { p.FadeBackground(ms, exponent); })
        .Func("StopBackground", [](StreamingSoundPlayer& p) { p.StopBackground(); });
    table.Bind("StreamingSoundPlayer", stream);

    ScriptClass<VolumeController> controller(v, "VolumeController");
    controller.Func("SetVolume", [](VolumeController& c, float volume) { c.SetVolume(volume); })
        .SquirrelFunc("Add", AddChild, 2)
        .Func("Fade", [](VolumeController& c, float target, std::uint32_t ms, float exponent) {
            c.Fade(target, exponent, ms);
        });
    table.Bind("VolumeController", controller);
}

void InstallSoundClasses() {
    SetClassRegistration(ClassStep::Sound, RegisterSoundClasses);
}

}  // namespace Varnok
