// Act::ActData: one act document, the root object of an act file. It owns the document's
// properties (screen size, frame time, name, margins, offsets, canvas colour, start and script
// options), its global script, its layers (roots and children alike, in file order) and its
// resources. It is loaded by LoadActFile, resolved against a base path so that its resources load
// their files and device objects, cloned when an act is staged or nested, and told about device
// loss and reset.
//
// Act file: "ACT1", u32 version 1, u32 n, n skipped bytes, then the document object: property
// block, the global script object, u32 layer count and the layers as child objects, u32 resource
// count and the resources as child objects.
//
// External scripts: with "use_external_script" the global script is also kept in
// <base>.global.nut and each layer's in <base>.<stName>.nut, where <base> is the act file's path
// with "/" separators and without its extension. A layer name is used as a file name only when
// it is one path component other than "." and ".." (else its script stays in the act file);
// compiled scripts are never written out.
//
// Threads: the game thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "act/content/layer.h"
#include "act/content/resource.h"
#include "act/core/binder.h"
#include "act/core/script.h"

namespace Act {

class ActData : public BaseSerializable {
public:
    ActData() = default;
    // Releases every layer's and resource's self reference; those held elsewhere survive.
    ~ActData() override;
    ActData(const ActData&) = delete;
    ActData& operator=(const ActData&) = delete;

    static void RegisterProperties(TMemBinder<ActData>& table);

    // The document object; every write failure fails.
    bool Serialize(IFileIO* writer) override;
    // The document object and its post-processing (reserved layouts, dropping debug-only layers,
    // parents, resources). A failed read leaves what was read so far, without links.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // Reads a whole act file. A file that is already being read further up (a document that
    // contains itself through nested acts) fails.
    bool LoadActFile(const char* path, bool keepAllLayers);
    // A copy owned by the caller (delete it; null when allocation fails): the play properties,
    // the global script's stored data, clones of the resources and layers, linked among themselves.
    virtual ActData* Clone();
    // Loads every resource against basePath (null keeps the last one); deferred: only remembered
    // until the next OnDeviceReset. False when any resource failed or is of a kind not handled.
    virtual bool ResolveResources(const char* basePath, bool deferred);
    virtual bool OnDeviceLost();
    virtual bool OnDeviceReset();

    // The global script's names for its error reports: its text compiles under the act file's
    // path; its owner is "the act \"<stName>\" in <path>" (without " in ..." for a document not
    // read from a file).
    ScriptOrigin GetScriptOrigin() const;

    // The act file path with "/" separators and without its extension.
    static std::string BasePathOf(const std::string& path);
    // True for a layer name that may name an external script file.
    static bool IsSafeScriptName(const std::string& name);

    // What a resource kind of another library does at a step: -1 not its kind, else the result
    // (0 or 1). Installed by the library of nested acts.
    enum class ResourceStep { Resolve, DeviceLost, DeviceReset };
    using ResourceKindHandler = std::function<int(Resource&, ResourceStep, const std::string& basePath)>;
    static void AddResourceKindHandler(ResourceKindHandler handler);
    static void ClearResourceKindHandlers();

    std::int32_t resolutionMs = 16;
    std::int32_t screenWidth = 1280;
    std::int32_t screenHeight = 720;
    std::string stName = "newact";
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::int32_t marginLeft = 128;
    std::int32_t marginTop = 128;
    std::int32_t marginRight = 128;
    std::int32_t marginBottom = 128;
    bool visible = true;
    std::int32_t templateLayerID = -1;
    bool loop = true;
    std::int32_t canvasR = 255;
    std::int32_t canvasG = 255;
    std::int32_t canvasB = 255;
    std::int32_t canvasA = 255;
    bool autostart = false;
    bool use_external_script = false;

    bool keepAll = false;
    Script script;
    // The path LoadActFile read the document from (kept by clones); empty for one made otherwise.
    std::string filePath;
    std::string resourceBasePath;
    bool deviceLost = false;
    bool resolvePending = false;
    std::string basePath;
    std::vector<std::shared_ptr<Layer>> layers;
    std::vector<std::shared_ptr<Resource>> resources;

private:
    // The layer's external script replaces its stored one when the file can be read whole.
    void ReadExternalScript(Script& target, const std::string& suffix) const;
    bool WriteExternalScript(const Script& source, const std::string& suffix) const;
    // The resource at a step: 1 done, 0 failed or a kind no one handles.
    int ResourceAt(Resource& resource, ResourceStep step);
};

}  // namespace Act
