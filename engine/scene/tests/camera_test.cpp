// Cameras: where their matrices put points for every size, offset and target case, their script
// classes, their slot entries and the current camera.
#include "engine/scene/camera.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/registration_hooks.h"
#include "engine/scene/tests/recording_scene_fixture.h"

namespace Varnok {
namespace {

class CameraTest : public testing::RecordingSceneFixture {
protected:
    Camera* Get(const char* name) { return RecordingSceneFixture::Get<Camera>(name); }
};

// Clip-space x, y and z of a point after the divide by w.
ZQ4::VECTOR3 Project(const ZQ4::MATRIX& m, ZQ4::VECTOR3 p) {
    const ZQ4::VECTOR4 c = ZQ4::Vec3Transform(p, m);
    return {c.x / c.w, c.y / c.w, c.z / c.w};
}

TEST_F(CameraTest, MatricesPutPointsWhereTheSizesAndOffsetsSay) {
    // The back buffer is 1280 x 720. A 3D point on the axis of a camera at the origin looking
    // along +x sits at the centre of its image.
    const float kTan = 0.41421356f;          // tan(22.5 degrees), half the default field of view
    const float kAspect = 1280.0f / 720.0f;  // the default image's width over height
    struct Case {
        const char* setup;  // makes `cam` and calls UpdateViewProjectionMatrix
        ZQ4::VECTOR3 point;
        float x, y, z;
    } cases[] = {
        // 2D, default values: the world rectangle is the back buffer, depth 0 in the middle.
        {"cam <- varnok.Camera2D();", {0, 0, 0}, -1, 1, 0.5f},
        {"cam <- varnok.Camera2D();", {1280, 720, 0}, 1, -1, 0.5f},
        {"cam <- varnok.Camera2D();", {640, 360, 640}, 0, 0, 1.0f},
        // 2D, a 640 x 360 image: fills a 640 x 360 target, or the back buffer's top-left quarter.
        {"cam <- varnok.Camera2D(); cam.width = 640; cam.height = 360; cam.right = 640; cam.bottom = 360;"
         "cam.render_target_width = 640; cam.render_target_height = 360; cam.UpdateViewProjectionMatrix();",
         {640, 360, 0},
         1,
         -1,
         0.5f},
        {"cam <- varnok.Camera2D(); cam.width = 640; cam.height = 360; cam.right = 640; cam.bottom = 360;"
         "cam.UpdateViewProjectionMatrix();",
         {640, 360, 0},
         0,
         0,
         0.5f},
        // 2D, the world rectangle 100, 50 - 420, 230 shown on the whole back buffer.
        {"cam <- varnok.Camera2D(); cam.left = 100; cam.top = 50; cam.right = 420; cam.bottom = 230;"
         "cam.UpdateViewMatrix();",
         {260, 140, 0},
         0,
         0,
         0.5f},
        // 2D offset: 10 pixels right in a target, 10 pixels left (and 20 up) on the back buffer.
        {"cam <- varnok.Camera2D(); cam.offset_x = 10; cam.render_target_width = 1280;"
         "cam.render_target_height = 720; cam.UpdateProjectionMatrix();",
         {0, 0, 0},
         -1 + 20.0f / 1280,
         1,
         0.5f},
        {"cam <- varnok.Camera2D(); cam.offset_x = 10; cam.offset_y = 20; cam.UpdateProjectionMatrix();",
         {0, 0, 0},
         -1 - 20.0f / 1280,
         1 + 40.0f / 720,
         0.5f},
        // 2D, a target size with one side 0 still means the back buffer.
        {"cam <- varnok.Camera2D(); cam.offset_x = 10; cam.render_target_width = 640;"
         "cam.UpdateProjectionMatrix();",
         {0, 0, 0},
         -1 - 20.0f / 1280,
         1,
         0.5f},
        // 3D, default values: the axis at the centre, near and far at depth 0 and 1, +z to the right
        // (up is -y).
        {"cam <- varnok.Camera3D();", {10, 0, 0}, 0, 0, (256.0f / 255) * (1 - 1 / 10.0f)},
        {"cam <- varnok.Camera3D();", {1, 0, 0}, 0, 0, 0},
        {"cam <- varnok.Camera3D();", {256, 0, 0}, 0, 0, 1},
        {"cam <- varnok.Camera3D();", {10, 0, 1}, 1 / (kTan * kAspect) / 10, 0, (256.0f / 255) * 0.9f},
        {"cam <- varnok.Camera3D();", {10, -1, 0}, 0, 1 / kTan / 10, (256.0f / 255) * 0.9f},
        // 3D, a 640 x 360 image: centred in the back buffer's top-left quarter, or filling a target.
        {"cam <- varnok.Camera3D(); cam.width = 640; cam.height = 360; cam.UpdateProjectionMatrix();",
         {10, 0, 0},
         -0.5f,
         0.5f,
         (256.0f / 255) * 0.9f},
        {"cam <- varnok.Camera3D(); cam.width = 640; cam.height = 360; cam.render_target_width = 640;"
         "cam.render_target_height = 360; cam.UpdateProjectionMatrix();",
         {10, 0, 0},
         0,
         0,
         (256.0f / 255) * 0.9f},
        // 3D offset: always right and down, measured on the back buffer, even with a target.
        {"cam <- varnok.Camera3D(); cam.offset_x = 10; cam.offset_y = 20; cam.UpdateProjectionMatrix();",
         {10, 0, 0},
         20.0f / 1280,
         -40.0f / 720,
         (256.0f / 255) * 0.9f},
        {"cam <- varnok.Camera3D(); cam.offset_x = 10; cam.width = 640; cam.height = 360; "
         "cam.render_target_width = 640;"
         "cam.render_target_height = 360; cam.UpdateProjectionMatrix();",
         {10, 0, 0},
         20.0f / 1280,
         0,
         (256.0f / 255) * 0.9f},
        // 3D eye and target moved together: the same picture.
        {"cam <- varnok.Camera3D(); cam.eye_x = 5; cam.eye_y = 2; cam.at_x = 6; cam.at_y = 2;"
         "cam.UpdateViewMatrix();",
         {15, 2, 0},
         0,
         0,
         (256.0f / 255) * 0.9f},
    };
    for (const Case& c : cases) {
        Run(c.setup);
        Camera* camera = Get("cam");
        ASSERT_TRUE(camera) << c.setup;
        const ZQ4::VECTOR3 clip = Project(*camera->ViewProjectionMatrix(), c.point);
        EXPECT_NEAR(clip.x, c.x, 1e-5f) << c.setup;
        EXPECT_NEAR(clip.y, c.y, 1e-5f) << c.setup;
        EXPECT_NEAR(clip.z, c.z, 1e-5f) << c.setup;
        // The product is always the stored view times the stored projection.
        const ZQ4::MATRIX product = ZQ4::MatrixMultiply(*camera->ViewMatrix(), *camera->ProjectionMatrix());
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(product.m[i / 4][i % 4], camera->ViewProjectionMatrix()->m[i / 4][i % 4])
                << c.setup;
    }
}

TEST_F(CameraTest, ScriptPropertiesStartAsSpecifiedAndRoundTrip) {
    struct Case {
        const char* cls;
        const char* property;
        float initial;
    } cases[] = {
        {"Camera2D", "x", 0},
        {"Camera2D", "y", 0},
        {"Camera2D", "cx", 0},
        {"Camera2D", "cy", 0},
        {"Camera2D", "offset_x", 0},
        {"Camera2D", "offset_y", 0},
        {"Camera2D", "width", 1280},
        {"Camera2D", "height", 720},
        {"Camera2D", "depth", 1280},
        {"Camera2D", "render_target_width", 0},
        {"Camera2D", "render_target_height", 0},
        {"Camera2D", "updateGroup", -1},
        {"Camera2D", "groupLeft", 0},
        {"Camera2D", "groupTop", 0},
        {"Camera2D", "groupRight", 0},
        {"Camera2D", "groupBottom", 0},
        {"Camera2D", "left", 0},
        {"Camera2D", "top", 0},
        {"Camera2D", "right", 1280},
        {"Camera2D", "bottom", 720},
        {"Camera3D", "width", 1280},
        {"Camera3D", "height", 720},
        {"Camera3D", "render_target_width", 0},
        {"Camera3D", "render_target_height", 0},
        {"Camera3D", "eye_x", 0},
        {"Camera3D", "eye_y", 0},
        {"Camera3D", "eye_z", 0},
        {"Camera3D", "at_x", 1},
        {"Camera3D", "at_y", 0},
        {"Camera3D", "at_z", 0},
        {"Camera3D", "up_x", 0},
        {"Camera3D", "up_y", -1},
        {"Camera3D", "z_near", 1},
        {"Camera3D", "z_far", 256},
        {"Camera3D", "fov", 0.78539816f},
        {"Camera3D", "offset_x", 0},
        {"Camera3D", "offset_y", 0},
        {"Camera3D", "updateGroup", -1},
        {"Camera3D", "left", 0},
        {"Camera3D", "top", 0},
        {"Camera3D", "right", 0},
        {"Camera3D", "bottom", 0},
    };
    for (const Case& c : cases) {
        const std::string p = c.property;
        Run(std::string("c <- varnok.") + c.cls + "(); initial <- c." + p + "; c." + p +
            " = 7; written <- c." + p + ";");
        EXPECT_FLOAT_EQ(Value<float>("initial"), c.initial) << c.cls << "." << p;
        EXPECT_FLOAT_EQ(Value<float>("written"), 7.0f) << c.cls << "." << p;
    }
    // Integer properties take integers only in their integer form.
    Run("c <- varnok.Camera2D(); c.groupLeft = 2.75; g <- c.groupLeft;");
    EXPECT_EQ(Value<SQInteger>("g"), 2);
    // The up vector's z has no property.
    EXPECT_NE(RunError("varnok.Camera3D().up_z"), "");
}

TEST_F(CameraTest, PropertiesChangeNothingUntilAnUpdate) {
    Run("cam <- varnok.Camera2D(); cam.offset_x = 100; cam.left = 640; cam.width = 10;"
        "m <- varnok.Matrix(); cam.GetViewProjectionMatrix(m);"
        "v <- varnok.Vector3(); v.x = 1280; v.y = 720; m.Vec3Transform(v); staleX <- v.x; staleY <- v.y;"
        "cam.UpdateViewProjectionMatrix(); cam.GetViewProjectionMatrix(m);"
        "v.x = 1280; v.y = 720; m.Vec3Transform(v); freshX <- v.x;");
    EXPECT_NEAR(Value<float>("staleX"), 1.0f, 1e-6f);
    EXPECT_NEAR(Value<float>("staleY"), -1.0f, 1e-6f);
    // (1280 - 640) x 10 / 640 pixels, 100 pixels to the left.
    EXPECT_NEAR(Value<float>("freshX"), 2.0f * (10.0f - 100.0f) / 1280 - 1, 1e-5f);
}

TEST_F(CameraTest, MatrixGettersCopyTheStoredMatrices) {
    Run("cam <- varnok.Camera3D(); cam.eye_x = 5; cam.at_x = 6; cam.UpdateViewProjectionMatrix();"
        "view <- varnok.Matrix(); cam.GetViewMatrix(view);"
        "projection <- varnok.Matrix(); cam.GetProjectionMatrix(projection);"
        "product <- varnok.Matrix(); cam.GetViewProjectionMatrix(product);"
        "billboard <- varnok.Matrix(); billboard.SetTranslation(9, 9, 9); "
        "cam.GetBillboardMatrix(billboard);");
    auto matrix = [&](const char* name) {
        Sqrat::Object o = Sqrat::RootTable(game_).GetSlot(name);
        sq_pushobject(game_, o.GetObject());
        SqMatrix* m = Sqrat::GetInstance<SqMatrix>(game_, -1);
        sq_pop(game_, 1);
        return m ? static_cast<ZQ4::MATRIX>(*m) : ZQ4::MATRIX{};
    };
    Camera* camera = Get("cam");
    ASSERT_TRUE(camera);
    const ZQ4::MATRIX view = matrix("view"), projection = matrix("projection"), product = matrix("product");
    const ZQ4::MATRIX billboard = matrix("billboard");
    for (int i = 0; i < 16; ++i) {
        const int r = i / 4, c = i % 4;
        EXPECT_EQ(view.m[r][c], camera->ViewMatrix()->m[r][c]);
        EXPECT_EQ(projection.m[r][c], camera->ProjectionMatrix()->m[r][c]);
        EXPECT_EQ(product.m[r][c], camera->ViewProjectionMatrix()->m[r][c]);
    }
    // The billboard has no translation, and its rotation takes the view's axes back to the world:
    // looking along +x with up -y, view x is world +z, view y is world -y, view z is world +x.
    const float expected[4][4] = {{0, 0, 1, 0}, {0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(billboard.m[i / 4][i % 4], expected[i / 4][i % 4], 1e-6f) << i;
}

TEST_F(CameraTest, ScriptFunctionsRaiseOnlyBindingErrors) {
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"varnok.Camera2D().UpdateViewMatrix(1)", "wrong number of parameters"},
        {"varnok.Camera3D().GetViewMatrix(1)", "wrong type"},
        // Slot arguments name their type as it reads in source.
        {"varnok.Camera2D().ConnectRenderSlot(\"main\", 0)",
         "wrong type (Varnok::Renderer::CommandSlot expected, got string)"},
        {"varnok.Camera2D().GetBillboardMatrix(varnok.Matrix())", "GetBillboardMatrix"},
        {"varnok.Camera2D().width = \"wide\"", "wrong type"},
    };
    for (const Case& c : cases) EXPECT_NE(RunError(c.call).find(c.error), std::string::npos) << c.call;
    // A null slot connects nothing and raises nothing.
    Run("c <- varnok.Camera2D(); c.ConnectRenderSlot(null, 0);");
    EXPECT_EQ(Get("c")->ConnectionCount(), 0u);
}

TEST_F(CameraTest, SlotEntriesRecomputeAndMakeTheCameraCurrentInEverySlot) {
    Run("a <- varnok.renderer.CreateCommandSlot(\"a\"); b <- varnok.renderer.CreateCommandSlot(\"b\");"
        "cam <- varnok.Camera2D(); cam.ConnectRenderSlot(a, 0); cam.ConnectRenderSlot(b, 5);"
        "other <- varnok.Camera3D(); other.ConnectRenderSlot(a, 1);");
    Camera* cam = Get("cam");
    Camera* other = Get("other");
    auto a = manager_->FindSlot("a"), b = manager_->FindSlot("b");
    // Before any entry runs, primitives read the all-zero fallback.
    EXPECT_EQ(ZQ4::CurrentCamera, nullptr);
    EXPECT_EQ(ZQ4::CurrentViewProjection().m[3][3], 0.0f);

    const ZQ4::ICamera* seen = nullptr;
    a->Connect(0, [&] { seen = ZQ4::CurrentCamera; });  // after cam's entry in group 0
    b->Connect(9, [&] { seen = ZQ4::CurrentCamera; });
    a->Execute();
    EXPECT_EQ(seen, cam);
    EXPECT_EQ(ZQ4::CurrentCamera, other) << "the later entry of the slot wins";

    // The second slot's entry recomputes everything from the current properties.
    Run("cam.offset_x = 640; cam.left = 100;");
    b->Execute();
    EXPECT_EQ(seen, cam);
    EXPECT_EQ(ZQ4::CurrentCamera, cam);
    EXPECT_NEAR(Project(*cam->ViewProjectionMatrix(), {100, 0, 0}).x, -2.0f, 1e-5f);

    // Connecting again adds one more entry; the slot's Clear drops them.
    Run("cam.ConnectRenderSlot(a, 3);");
    EXPECT_EQ(cam->ConnectionCount(), 3u);
    Run("b.Clear();");
    EXPECT_EQ(cam->ConnectionCount(), 2u);

    // A camera that dies while current leaves no current camera and no entries behind.
    Run("cam = null;");
    EXPECT_EQ(ZQ4::CurrentCamera, nullptr);
    EXPECT_EQ(a->ConnectionCount(), 2u);  // other's entry and the test's
    a->Execute();
    EXPECT_EQ(ZQ4::CurrentCamera, other);
    Run("other = null;");
    EXPECT_EQ(ZQ4::CurrentCamera, nullptr);
    EXPECT_EQ(ZQ4::CurrentViewProjection().m[0][0], 0.0f);
}

TEST_F(CameraTest, RegistrationHooksPutBothClassesInTheEngineTable) {
    InstallCameras();
    HSQUIRRELVM v = CreateScriptVM();
    {
        Sqrat::Table varnok(v);
        RegisterValueClasses(varnok);
        RunClassRegistrations(varnok);
        EXPECT_TRUE(varnok.HasSlot("Camera2D"));
        EXPECT_TRUE(varnok.HasSlot("Camera3D"));
        // "BindClass" registers again into the same VM.
        RunClassRegistrations(varnok);
    }
    sq_close(v);
    SetClassRegistration(ClassStep::Camera2D, {});
    SetClassRegistration(ClassStep::Camera3D, {});
}

}  // namespace
}  // namespace Varnok
