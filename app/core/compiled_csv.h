// Compiled CSV ("ZQCS"): the cells of a document behind a zlib stream, so packaged tables need no
// text parsing at load time.
//
//   "ZQCS" u8(ignored) u32 C u32 R  zlib[C] -> R bytes:  u32 rows { u32 cells { u32 len bytes[len] } }
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/core/csv_document.h"

namespace Varnok {

// "ZQCS" read as one little-endian word.
constexpr std::uint32_t kCompiledCsvMagic = 0x5343515A;
// Largest inflated content a compiled file may declare.
constexpr std::uint32_t kMaxCompiledCsvBytes = 64u << 20;

// The whole compiled file for the document's rows.
std::vector<std::uint8_t> CompileCsv(const CsvDocument& document);

// Inflates a compiled file's stream to exactly `raw` bytes; false when it is damaged or its size
// differs.
bool InflateCompiledCsv(const std::uint8_t* stream, std::size_t size, std::uint32_t raw,
                        std::vector<std::uint8_t>& out);

}  // namespace Varnok
