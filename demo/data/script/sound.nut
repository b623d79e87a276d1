// The demo's sound: looping music (a short intro, then a body that loops between the points of
// bgm.sfl), a chime when the player starts a dash (RIFF WAVE) and a pickup sound ("ZQWA"), all
// under one volume controller that fades the music in. Without a sound device the players open
// nothing and stay silent.

::demo.sound <- {
    master = varnok.VolumeController(),
    music = varnok.StreamingSoundPlayer(),
    chime = varnok.SoundPlayer(),
    pickup = varnok.SoundPlayer(),
}

function DemoChime() {
    ::demo.sound.chime.Play(true);
}

function DemoPickupSound() {
    ::demo.sound.pickup.Play(true);
}

local sound = ::demo.sound;
sound.master.Add(sound.music);
sound.master.Add(sound.chime);
sound.master.Add(sound.pickup);
sound.master.SetVolume(0.0);
sound.master.Fade(0.8, 500, 1.0);
if (sound.music.Open("data/sound/bgm.ogg", true))
    sound.music.Play();
sound.chime.Open("data/sound/chime.wav");
sound.pickup.Open("data/sound/pickup.zqwa");
