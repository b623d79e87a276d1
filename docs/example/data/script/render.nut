// The render function (the renderer's VM): render states, then the command slots in drawing
// order. Each slot made with CreateCommandSlot is a global of this VM.
function Render() {
    SetZTest(false);
    SetZWrite(false);
    SetAlphaBlend(true);
    SetCulling(0);
    main.Execute();
}
