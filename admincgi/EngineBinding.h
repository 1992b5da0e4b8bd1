// The web administration's binding to the engine library: the administration exports (common/EngineApi.h) loaded
// by name at run time, and the one text helper of this program.
#pragma once

#include "common/EngineApi.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::admincgi {

using engine::EngineStatus;
using engine::SessionRecord;
using engine::StatusWord;

/// The process-wide table of the bound exports. The five status calls are bound together; the six user calls only
/// when asked for, and UserCalls says whether all eleven are there.
struct EngineApi {
    void* Module = nullptr; // the loaded library (owned by the binding; see UnloadEngineDll)
    engine::QmRegisterWindowFn QM_RegisterWindow = nullptr;
    engine::QmUnRegisterWindowFn QM_UnRegisterWindow = nullptr;
    engine::QmGetStatusFn QM_GetStatus = nullptr;
    engine::QmGetSessionStatusFn QM_GetSessionStatus = nullptr;
    engine::QmKillSessionFn QM_KillSession = nullptr;
    engine::QmUserCreateFn QM_UserCreate = nullptr;
    engine::QmUserDeleteFn QM_UserDelete = nullptr;
    engine::QmUserRenameFn QM_UserRename = nullptr;
    engine::QmUserChangeFn QM_UserChange = nullptr;
    engine::QmUserExistsFn QM_UserExists = nullptr;
    engine::QmUserDiskSpaceFn QM_UserDiskSpace = nullptr;
    bool UserCalls = false;
};

/// The one binding of this process.
EngineApi& Engine();

/// Whether user calls are wanted as well as the status calls.
enum class UserCalls {
    NotWanted,
    Wanted
};

/// Loads the engine library (a path, or a bare name that the loader's search resolves; null: Quillmail.so in the
/// program's directory) and binds its exports. False, with nothing loaded, when the library cannot be loaded or a
/// needed export is missing.
bool LoadEngineDll(const char* path, UserCalls wantUserCalls);

/// Unloads the library when one is loaded and clears the table; safe to call at any time.
void UnloadEngineDll();

/// Removes every occurrence of pattern (exact case) from s.
void RemoveAll(std::string& s, std::string_view pattern);

} // namespace qm::admincgi
