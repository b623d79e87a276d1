// CSV text and compiled CSV content: any bytes parse without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/core/compiled_csv.h"
#include "app/core/csv_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Varnok::CsvDocument doc;
    doc.ParseText(reinterpret_cast<const char*>(data), size);
    // Compiling what was parsed and reading it back gives the same rows.
    const auto compiled = Varnok::CompileCsv(doc);
    std::vector<std::uint8_t> content;
    Varnok::CsvDocument back;
    if (compiled.size() < 13) __builtin_trap();
    const std::uint32_t raw = compiled[9] | (compiled[10] << 8) | (compiled[11] << 16) |
                              (static_cast<std::uint32_t>(compiled[12]) << 24);
    if (!Varnok::InflateCompiledCsv(compiled.data() + 13, compiled.size() - 13, raw, content) ||
        !back.ParseCompiledContent(content.data(), content.size()) || back.Rows() != doc.Rows()) {
        __builtin_trap();
    }
    Varnok::CsvDocument hostile;
    hostile.ParseCompiledContent(data, size);
    return 0;
}
