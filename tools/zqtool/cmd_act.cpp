// zqtool act: writes an act file from its JSON description, building every object through the
// act classes, or (--dump) loads one as the game reads it (every layer kept) and prints it in the
// same form.
#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "tools/writers/act_json.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/json_command.h"

namespace zqtool {

int CmdAct(int argc, char** argv) {
    Act::InstallContentBinderSteps();
    Act::ActBinderRegistration binders;
    return RunJsonCommand("act", "zqtool act IN.json OUT.act | act --dump FILE", argc, argv, qvtools::ActFileFromJson,
                          qvtools::DumpActJson);
}

}  // namespace zqtool
