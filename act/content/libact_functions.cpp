#include "act/content/libact_functions.h"

#include <array>

#include "act/content/act_functions.h"
#include "act/content/csv.h"
#include "act/content/font_functions.h"
#include "act/content/libact_utility.h"
#include "act/content/plugin.h"
#include "act/content/script_api.h"

namespace Act {

namespace {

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
    {"LoadPlugin", &LoadPlugin},
    {"ClearPlugin", &ClearPlugin},
    {"SetDefaultFontName", &SetDefaultFontNameFunction},
    {"LoadFont", &LoadFont},
    {"EnableSuspend", &EnableSuspend},
    {"StrSplit", &StrSplit},
    {"StrLen", &StrLen},
    {"StrBytes", &StrBytes},
    {"IsValidFileName", &IsValidFileName},
    {"StrTrim", &StrTrim},
    {"Echo", &Echo},
    {"SetLogLevel", &SetLogLevel},
    {"Crit", &LogCrit},
    {"Error", &LogError},
    {"Warn", &LogWarn},
    {"Info", &LogInfo},
    {"Notice", &LogNotice},
    {"Trace", &LogTrace},
    {"FindFirstFile", &FindFirstFile},
    {"FindNextFile", &FindNextFile},
    {"FindClose", &FindClose},
    {"GetFindFileName", &GetFindFileName},
    {"GetFileAttributes", &GetFileAttributes},
    {"CreateDirectory", &CreateDirectory},
    {"DeleteFile", &DeleteFile},
    {"GetFileSize", &GetFileSize},
    {"GetYear", &GetYear},
    {"GetMonth", &GetMonth},
    {"GetDay", &GetDay},
    {"GetHour", &GetHour},
    {"GetMinute", &GetMinute},
    {"GetSecond", &GetSecond},
    {"timeGetTime", &TimeGetTime},
    {"Sleep", &Sleep},
    {"GetAsyncKeyState", &GetAsyncKeyState},
    {"GetUserName", &GetUserName},
    {"ExitApp", &ExitApp},
    {"CloseAppWindow", &CloseAppWindow},
    {"MessageBox", &MessageBox},
    {"Execute", &Execute},
    {"SetCursor", &SetCursor},
}};

constexpr std::array<LibactClass, 1> kClasses = {{
    {"CSV", &BindStringArray2D},
}};

}  // namespace

std::span<const LibactFunction> LibactFunctions() {
    return kFunctions;
}

std::span<const LibactClass> LibactClasses() {
    return kClasses;
}

}  // namespace Act
