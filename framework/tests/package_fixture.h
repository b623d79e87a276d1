// Fixture packages for the file tests: built by the project's package writer with the
// development key, written into a temporary program folder.
#pragma once

#include <string>
#include <vector>

#include "framework/file_hooks.h"
#include "framework/package_key.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/package_writer.h"

namespace qvtest {

inline const qvtools::PrivateKey& DevKey() {
    static const qvtools::PrivateKey key =
        *qvtools::LoadPrivateKeyFile(std::string(QV_SOURCE_DIR) + "/tools/keys/dev-package.key", nullptr);
    return key;
}

inline ZQ4::PackageKey DevPublicKey() {
    return ZQ4::BuiltInPackageKey();
}

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

inline std::string AsString(const std::vector<std::uint8_t>& v) {
    return {v.begin(), v.end()};
}

// A temporary program folder with packages written into it.
class PackageFolder : public TempDir {
public:
    PackageFolder() { ZQ4::SetProgramFolder(Root()); }
    ~PackageFolder() { ZQ4::SetProgramFolder(""); }

    void Pack(const std::string& name, const std::vector<qvtools::PackageFile>& files,
              std::uint64_t seed = 1) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!qvtools::BuildPackage(files, DevKey(), seed, bytes, &error)) throw std::runtime_error(error);
        Write(name, AsString(bytes));
    }
};

}  // namespace qvtest
