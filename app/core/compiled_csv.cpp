// Writer and inflater of compiled CSV files.
#include "app/core/compiled_csv.h"

#include "app/core/packed_table.h"
#include "framework/zlib_buffer.h"

namespace Varnok {

std::vector<std::uint8_t> CompileCsv(const CsvDocument& document) {
    RecordBuffer content;
    content.WriteU32(static_cast<std::uint32_t>(document.Rows().size()));
    for (const auto& row : document.Rows()) {
        content.WriteU32(static_cast<std::uint32_t>(row.size()));
        for (const auto& cell : row) {
            content.WriteU32(static_cast<std::uint32_t>(cell.size()));
            content.WriteBytes(cell.data(), cell.size());
        }
    }
    std::vector<std::uint8_t> stream(ZQ4::ZlibCompressBound(content.Position()));
    stream.resize(ZQ4::ZlibCompress(content.Data(), content.Position(), stream.data(), stream.size()));
    RecordBuffer file;
    file.WriteBytes("ZQCS", 4);
    const std::uint8_t reserved = 0;
    file.WriteBytes(&reserved, 1);
    file.WriteU32(static_cast<std::uint32_t>(stream.size()));
    file.WriteU32(static_cast<std::uint32_t>(content.Position()));
    file.WriteBytes(stream.data(), stream.size());
    return std::vector<std::uint8_t>(file.Data(), file.Data() + file.Position());
}

bool InflateCompiledCsv(const std::uint8_t* stream, std::size_t size, std::uint32_t raw,
                        std::vector<std::uint8_t>& out) {
    out.clear();
    // Even a document of no rows has its 4-byte row count; and no stream inflates to more than
    // its own size allows.
    if (raw == 0 || !ZQ4::ZlibCanInflateTo(size, raw)) return false;
    out.assign(raw, 0);
    if (ZQ4::ZlibUncompress(stream, size, out.data(), raw) != raw) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace Varnok
