// The demo's sound: looping music (an intro, then a two-second body between the loop points of
// bgm.sfl) and a chime, both under one volume controller that fades the music in. Without a sound
// device the players open nothing and stay silent.

::demo.sound <- {
    master = varnok.VolumeController(),
    music = varnok.StreamingSoundPlayer(),
    chime = varnok.SoundPlayer(),
}

function DemoChime() {
    ::demo.sound.chime.Play(true);
}

local sound = ::demo.sound;
sound.master.Add(sound.music);
sound.master.Add(sound.chime);
sound.master.SetVolume(0.0);
sound.master.Fade(0.8, 2000, 1.0);
if (sound.music.Open("data/sound/bgm.ogg", true))
    sound.music.Play();
sound.chime.Open("data/sound/chime.wav");
