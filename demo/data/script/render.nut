// The demo's render function (renderer VM): the render states, then the command slots that
// scene.nut made, in drawing order.

function DemoRender() {
    SetZTest(false);
    SetZWrite(false);
    SetAlphaTest(false);
    SetAlphaBlend(true);
    SetCulling(0);
    SetFilter(1);
    SetBlend(0);
    background.Execute();
    SetAlphaBlend(false);
    backdrop.Execute();
    SetAlphaBlend(true);
    scene.Execute();
    // The bloom's composite covers the screen in this blend mode; the sampler-0 filter is the one
    // the slots after it draw with.
    SetBlend(0);
    SetFilter(1);
    post.Execute();
    ui.Execute();
}

// The title's engine slot (title.nut), called by the title act's engine render layout.
function DemoTitleEngine() {
    SetAlphaBlend(true);
    title.Execute();
}
