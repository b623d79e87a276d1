// IFS mesh resources: buffers resized from scripts, stored after the property block, deep clones.
#include <gtest/gtest.h>

#include <memory>

#include "act/content/ifs_mesh_resource.h"
#include "act/content/tests/content_fixture.h"
#include "act/core/memory_file_io.h"

namespace {

using acttest::ContentTest;

// Each call returns a new, default mesh resource from the fixture, so the round trip and the
// cut-stream check below each start from empty lists.
std::shared_ptr<Act::IFSMeshResource> FreshMesh() { return acttest::Fresh<Act::IFSMeshResource>(); }

TEST_F(ContentTest, MeshResourceResizeStoreAndClone) {
    auto mesh = FreshMesh();
    EXPECT_TRUE(mesh->mesh.vertices.empty());
    Sqrat::RootTable root(vm_);
    ASSERT_EQ(mesh->SetInTable(&root, "mesh"), Act::S_OK);
    // ResizeBuffer(4, 6) gives four vertices and six indices, and every new index reads as zero.
    EXPECT_EQ(Eval("::mesh.ResizeBuffer(4, 6)"), "true");
    EXPECT_EQ(mesh->mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh->mesh.indices, std::vector<std::uint32_t>(6, 0));
    // A negative count makes the call return false before either list is touched, so the vertices
    // stay at four.
    EXPECT_EQ(Eval("::mesh.ResizeBuffer(-1, 2)"), "false");  // refused, nothing changed
    EXPECT_EQ(mesh->mesh.vertices.size(), 4u);
    // The script binding needs both counts, so one argument makes a parameter-count error instead
    // of a call.
    EXPECT_EQ(Eval("::mesh.ResizeBuffer(1)"), "error: wrong number of parameters");
    EXPECT_EQ(Exec("::mesh.stName = \"grid\"; ::mesh.resourceID = 12;"), "");

    // Values that differ from the defaults, so the round trip can show that vertex and index
    // contents are stored and not just their counts.
    mesh->mesh.vertices[1] = {1.5f, -2, 3};
    mesh->mesh.indices[5] = 3;
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(mesh->Serialize(writer.get()));
    auto back = FreshMesh();
    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    ASSERT_TRUE(back->Deserialize(reader.get(), 1));
    // The reader ending at the writer's size shows Deserialize read the property block and the
    // mesh data and nothing more.
    EXPECT_EQ(reader->Position(), writer->Bytes().size());
    EXPECT_EQ(back->stName, "grid");
    EXPECT_EQ(back->resourceID, 12);
    ASSERT_EQ(back->mesh.vertices.size(), 4u);
    EXPECT_EQ(back->mesh.vertices[1].x, 1.5f);
    EXPECT_EQ(back->mesh.indices, mesh->mesh.indices);
    // The mesh data follows the block: a cut inside it fails the whole resource.
    auto cut = Act::MemoryFileIO::Reader(std::span(writer->Bytes().data(), writer->Bytes().size() - 1));
    EXPECT_FALSE(FreshMesh()->Deserialize(cut.get(), 1));

    // Adopt wraps the pointer that Clone returns in a shared_ptr, so the clone is owned like the
    // source.
    auto clone = acttest::Adopt<Act::IFSMeshResource>(mesh->Clone());
    EXPECT_EQ(clone->stName, "grid");
    EXPECT_EQ(clone->mesh.indices, mesh->mesh.indices);
    // Resizing the clone to one vertex and one index is what shows the lists were copied and not
    // shared.
    EXPECT_TRUE(clone->ResizeBuffer(1, 1));
    EXPECT_EQ(mesh->mesh.vertices.size(), 4u);  // the source keeps its own lists
    EXPECT_EQ(mesh->mesh.indices.size(), 6u);
}

}  // namespace
