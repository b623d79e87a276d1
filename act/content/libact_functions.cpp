/*
 * Holds the libact table's rows as two constant arrays: 53 native functions in table order and a
 * single class binder. Each array is handed out as a span over static storage, so a span stays
 * valid for the life of the program. The array size must equal the row count: more rows fail to
 * compile, while fewer would leave trailing rows with a null name as well as a null function.
 */
#include "act/content/libact_functions.h"

#include <array>

#include "act/content/act_functions.h"
#include "act/content/csv.h"
#include "act/content/font_functions.h"
#include "act/content/script_api.h"

namespace Act {

namespace {

// Rows with a null function: the plug-in functions and the utility functions come with the file,
// system and plug-in work; "SetDefaultFontName" and "LoadFont" with the fonts.
constexpr std::array<LibactFunction, 53> kFunctions = {{
    {"CreateEnv", &ScriptAPI::CreateEnv},
    {"Update", &ScriptAPI::UpdateFunction},
    {"LoadAct", &LoadAct},
    {"ClearAct", &ClearAct},
    {"CaptureAct", &CaptureAct},
    {"SetFocus", &SetFocus},
    {"OnNextItem", &OnNextItem},
    {"OnPrevItem", &OnPrevItem},
    {"OnOK", &OnOK},
    {"OnCancel", &OnCancel},
    {"OnNextPage", &OnNextPage},
    {"OnPrevPage", &OnPrevPage},
    {"LoadPlugin", nullptr},
    {"ClearPlugin", nullptr},
    {"SetDefaultFontName", &SetDefaultFontNameFunction},
    {"LoadFont", &LoadFont},
    {"EnableSuspend", &EnableSuspend},
    {"StrSplit", nullptr},
    {"StrLen", nullptr},
    {"StrBytes", nullptr},
    {"IsValidFileName", nullptr},
    {"StrTrim", nullptr},
    {"Echo", nullptr},
    {"SetLogLevel", nullptr},
    {"Crit", nullptr},
    {"Error", nullptr},
    {"Warn", nullptr},
    {"Info", nullptr},
    {"Notice", nullptr},
    {"Trace", nullptr},
    {"FindFirstFile", nullptr},
    {"FindNextFile", nullptr},
    {"FindClose", nullptr},
    {"GetFindFileName", nullptr},
    {"GetFileAttributes", nullptr},
    {"CreateDirectory", nullptr},
    {"DeleteFile", nullptr},
    {"GetFileSize", nullptr},
    {"GetYear", nullptr},
    {"GetMonth", nullptr},
    {"GetDay", nullptr},
    {"GetHour", nullptr},
    {"GetMinute", nullptr},
    {"GetSecond", nullptr},
    {"timeGetTime", nullptr},
    {"Sleep", nullptr},
    {"GetAsyncKeyState", nullptr},
    {"GetUserName", nullptr},
    {"ExitApp", nullptr},
    {"CloseAppWindow", nullptr},
    {"MessageBox", nullptr},
    {"Execute", nullptr},
    {"SetCursor", nullptr},
}};

// One class row; its bind function receives the table it is registered into.
constexpr std::array<LibactClass, 1> kClasses = {{
    {"CSV", &BindStringArray2D},
}};

}  // namespace

// The span covers all 53 rows, including the ones whose function is null, so a reader must skip
// those itself.
std::span<const LibactFunction> LibactFunctions() {
    return kFunctions;
}

// A one-row span: "CSV" bound by BindStringArray2D.
std::span<const LibactClass> LibactClasses() {
    return kClasses;
}

}  // namespace Act
