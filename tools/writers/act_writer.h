// Writer of act data (act files and their objects) for tests and fixtures. Objects are written as
// the act readers expect them, little-endian; fixtures of malformed data are made by giving raw
// fields (counts, lengths, type codes) values a reader must refuse, or by cutting the bytes.
//
//   property block   u8 schema flag; with the flag: u32 count, per property u32 name length, the
//                    name, u32 type code; then the values in the same order
//   child object     u32 class hash of a class name, then the object
//   script object    property block ("compiled", "filePath"), u32 length, the data
//   act file         "ACT1", u32 version 1, u32 n, n bytes, the document object
//
// Values are written in the order given (act writers store them by name in byte order:
// SortedByName puts them so).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvtools {

using Bytes = std::vector<std::uint8_t>;

// One stored property: its name, type code and the stored bytes of its value.
struct ActValue {
    std::string name;
    std::uint32_t typeCode = 0;
    Bytes value;
};

ActValue ActInt(std::string name, std::int32_t v);         // code 0
ActValue ActFloat(std::string name, float v);              // code 1
ActValue ActBool(std::string name, bool v);                // code 2
ActValue ActString(std::string name, std::string_view v);  // code 3: u32 length, bytes
ActValue ActULong(std::string name, std::uint32_t v);      // code 4
ActValue ActLong(std::string name, std::int32_t v);        // code 5
// Any type code with the bytes given (codes 6-12, unknown codes, wrong sizes).
ActValue ActRaw(std::string name, std::uint32_t typeCode, Bytes value);

std::vector<ActValue> SortedByName(std::vector<ActValue> values);

// Flag 1, the schema and the values; or, withSchema false, flag 0 and the values only.
void PutPropertyBlock(Bytes& out, const std::vector<ActValue>& values, bool withSchema = true);
// The schema and values without the flag byte (resource references).
void PutFlaglessBlock(Bytes& out, const std::vector<ActValue>& values);
// The values alone, in order.
void PutValues(Bytes& out, const std::vector<ActValue>& values);

// The class hash the act readers resolve names by.
std::uint32_t ActClassHash(std::string_view className);
void PutClassHash(Bytes& out, std::string_view className);

struct ActScriptSpec {
    std::string filePath;
    bool compiled = false;
    Bytes data{0};  // text with its terminating zero, or bytecode
};
// Text with its terminating zero, as act scripts store it.
Bytes ScriptText(std::string_view text);
void PutScriptObject(Bytes& out, const ActScriptSpec& script);

// The act file header with n skipped bytes (all `fill`).
void PutActHeader(Bytes& out, std::uint32_t skipped = 0, std::uint8_t fill = 0, std::uint32_t version = 1);

}  // namespace qvtools
