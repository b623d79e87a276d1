// zqtool chip: writes a chip file (the chip set of a tile resource) from its JSON description, or
// (--dump) reads one as tile resources read it and prints it in the same form.
#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "tools/writers/chip_json.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/json_command.h"

namespace zqtool {

int CmdChip(int argc, char** argv) {
    Act::InstallContentBinderSteps();
    Act::ActBinderRegistration binders;
    return RunJsonCommand("chip", "zqtool chip IN.json OUT | chip --dump FILE", argc, argv, qvtools::ChipFileFromJson,
                          qvtools::DumpChipJson);
}

}  // namespace zqtool
