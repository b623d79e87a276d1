// Fuzz target: the "CSV" text reader. Whatever it reads, writing the rows and reading them back
// gives the same cells (every row padded to the longest, as the writer pads it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "act/content/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Table = Act::ScriptAPI::StringArray2D;
    Table table;
    table.rows = Table::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t cells = 0;
    for (const Table::Row& row : table.rows) cells += row.size();
    // Every cell but the first of each row took a comma; every row but the last a line end.
    if (cells > size + 1) __builtin_trap();
    const std::size_t width = static_cast<std::size_t>(table.GetColumnCount());
    for (Table::Row& row : table.rows) row.resize(width);
    if (Table::Parse(table.Format()) != table.rows) __builtin_trap();
    return 0;
}
