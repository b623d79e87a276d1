// Table files: u32 length of a zlib stream, then the stream of one record list (packed_table.h).
// Save data ("SaveTable"/"LoadTable") and table data in packages ("LoadTableEx"). Game thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace ZQ4 {
class PackageSet;
}

namespace Varnok {

// Largest record list a table file may inflate to. The stream marks its own end, so the buffer
// grows with it; the cap only stops a hostile stream from taking all memory.
constexpr std::size_t kMaxTableFileRecordBytes = 64u << 20;

// Inflates one zlib stream into `out`, growing the buffer as needed up to `cap` bytes. False for a
// damaged stream or one that inflates to more than cap.
bool InflateGrowing(const std::uint8_t* src, std::size_t size, std::size_t cap, std::vector<std::uint8_t>& out);

// Reads the table file at path into target (a table or an array): through the package set, or the
// plain disk file when set is null. False when the file cannot be opened, is cut short, does not
// inflate, or holds a malformed list; the target is then untouched. A file holding only a zero
// length is an empty list: true, nothing stored.
bool LoadTable(const char* path, const Sqrat::Object& target, const ZQ4::PackageSet* set);

// Writes source (a table or an array) as a table file. False when the file cannot be created or
// written, or the source cannot be written whole (nesting too deep); the file that was there
// before is then unchanged.
bool SaveTable(const char* path, const Sqrat::Object& source);

// "LoadTable", "LoadTableEx" and "SaveTable" into the given table (the engine's "varnok" table).
void RegisterTableFileFunctions(Sqrat::TableBase& table);

}  // namespace Varnok
