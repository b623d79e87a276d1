// Writes the seed archives of fuzz_update_archive into the folder given.
#include <fstream>
#include <string>

#include "updater/update_archive.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::ofstream(dir + "/two_files", std::ios::binary)
        << updater::BuildUpdateArchive({{"qavrin", std::string(40000, 'q')}, {"data/a.pak", "hello"}});
    std::ofstream(dir + "/empty", std::ios::binary) << updater::BuildUpdateArchive({});
    return 0;
}
