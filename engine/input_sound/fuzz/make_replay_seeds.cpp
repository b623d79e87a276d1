// Writes the seed corpus of the replay fuzz target: a file with a userdata header, a run-length
// stream, an empty entry and an empty stream, and one without header or streams.
// Usage: make_replay_seeds DIR.
#include <filesystem>

#include "tools/writers/replay_writer.h"
#include "tools/writers/seed_files.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qvtools::ReplaySpec spec;
    if (!qvtools::ReplayFromJson(R"({"id": 5, "userdata": {"stage": 3, "name": "ann", "list": [1, 2.5]},
        "streams": [[2, 18, 18], null, {"runs": [{"frames": 40, "right": true, "buttons": [0, 11]}]}, []]})",
                                 spec)
             .empty())
        return 1;
    qvtools::PutSeed(argv[1], "full.rep", qvtools::ReplayBytes(spec));
    qvtools::PutSeed(argv[1], "bare.rep", qvtools::ReplayBytes(qvtools::ReplaySpec{}));
    return 0;
}
