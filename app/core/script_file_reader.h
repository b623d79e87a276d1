// "FileReader": binary data files for scripts, from disk or through the packages. The file closes
// when the script instance goes; instances cannot be copied (two copies would share one handle).
#pragma once

#include <string>

#include "framework/package_reader.h"
#include "script/sqrat/table.h"

namespace Varnok {

class SqFileReader : public ZQ4::PackageReader {
public:
    // Disk only, whatever the package set allows.
    bool OpenDisk(const std::string& path);
    bool OpenPackaged(const std::string& path);
    // Past the end these give 0, 0.0, false and "".
    int ReadInt();
    float ReadFloat();
    bool ReadBool();
    std::string ReadText();
    // Bytes up to the first delimiter (consumed, not returned). A CP932 lead byte takes the next
    // byte with it and never counts as a delimiter.
    std::string Fgets(const std::string& delimiters);
};

void RegisterFileReader(Sqrat::Table& table);

}  // namespace Varnok
