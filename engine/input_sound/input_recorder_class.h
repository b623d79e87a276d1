// Varnok::InputRecorder and the script class "InputRecorder": the recorder with a script table,
// its "userdata", kept in the replay file's header as a compressed record list:
//
//   u32 compressed size n, u32 record bytes, zlib stream[n] of the records (packed_table.h)
//
// A header that is not such a block reads as an empty table; nothing past the blob is read.
//
// Threads: the game thread (the VM); the frame operations of the base stay open to others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/input_sound/input_recorder.h"
#include "engine/input_sound/input_recorder_header.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class InputRecorder : public ZQ4::InputRecorder {
public:
    // The userdata starts as an empty table of the game VM.
    InputRecorder();
    ~InputRecorder() override;

    // The userdata written into the header, then the file.
    bool Save(const std::string& path, std::uint32_t id) override;
    // The file, then a new table read from its header becomes the userdata.
    bool Load(const std::string& path, std::uint32_t id) override;
    // Every file of the folder on disk matching the wildcard (none: every file) whose header
    // loads with id: its userdata table with "filename" set to the path, appended to array.
    void EnumFile(const std::string& folder, const std::string* wildcard, std::uint32_t id,
                  Sqrat::Object& array);

    Sqrat::Object userdata;
};

// The header block of a table (empty when the table cannot be written).
std::vector<std::uint8_t> EncodeUserdataHeader(HSQUIRRELVM v, HSQOBJECT table);
// Reads a header block into target (a table); false, with nothing stored, for anything else.
bool DecodeUserdataHeader(const std::uint8_t* header, std::size_t size, HSQUIRRELVM v, HSQOBJECT target);

// "InputRecorder" in the engine table, after the input classes.
void RegisterInputRecorderClass(Sqrat::Table& table);

}  // namespace Varnok
