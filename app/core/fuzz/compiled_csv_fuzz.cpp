// Fuzz target: CSV files as "LoadCSV" reads them: the compiled form's header ("ZQCS", a byte, the
// stream and inflated sizes) and stream, or CSV text; from disk and through a package. Both reads
// of the same bytes must give the same rows.
#include <cstddef>
#include <cstdint>

#include "app/core/csv_document.h"
#include "framework/fuzz/fuzz_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MemoryFile file(data, size);
    if (!file.Ok()) return 0;
    Varnok::CsvDocument fromDisk;
    const bool a = fromDisk.Load(file.Path());
    fuzz::OneFilePackage package("fuzz.csv", data, size);
    if (!package.Ok()) __builtin_trap();
    Varnok::CsvDocument packaged;
    const bool b = packaged.Load("fuzz.csv");
    if (a != b || fromDisk.Rows() != packaged.Rows()) __builtin_trap();
    return 0;
}
