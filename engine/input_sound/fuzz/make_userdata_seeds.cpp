// Writes the seed corpus of the replay userdata fuzz target: header blocks of a nested table, an
// array and an empty table, as the recorder writes them, and their bare record lists. Usage:
// make_userdata_seeds DIR.
#include <picojson.h>

#include <string>
#include <vector>

#include "tools/writers/replay_writer.h"
#include "tools/writers/seed_files.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* tables[][2] = {
        {"table.hdr", R"({"stage": 3, "name": "ann", "scores": [1, 2.5], "inner": {"on": true, "none": null}})"},
        {"array.hdr", R"([1, "two", [3.5, -4], {"k": "v"}])"},
        {"empty.hdr", "{}"},
    };
    for (const auto& t : tables) {
        picojson::value value;
        if (!picojson::parse(value, t[1]).empty()) return 1;
        std::vector<std::uint8_t> records;
        if (!qvtools::RecordsFromJson(value, records).empty()) return 1;
        qvtools::PutSeed(argv[1], t[0], qvtools::UserdataHeader(records));
        qvtools::PutSeed(argv[1], std::string(t[0]) + ".records", records);
    }
    return 0;
}
