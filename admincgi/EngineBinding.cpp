// Binding the engine library's administration exports.
#include "admincgi/EngineBinding.h"

#include "platform/ProgramPath.h"
#include "platform/SharedLibrary.h"

#include <memory>

namespace qm::admincgi {
namespace {

std::unique_ptr<SharedLibrary>& Library()
{
    static std::unique_ptr<SharedLibrary> library;
    return library;
}

} // namespace

EngineApi& Engine()
{
    static EngineApi api;
    return api;
}

bool LoadEngineDll(const char* path, UserCalls wantUserCalls)
{
    UnloadEngineDll();
    std::string name;
    if (path != nullptr) {
        name = path;
    } else {
        Result<std::string> dir = ProgramDirectory();
        if (!dir) {
            return false;
        }
        name = *dir + "/Quillmail.so";
    }
    if (name.empty()) {
        return false;
    }
    Result<SharedLibrary> opened = SharedLibrary::Open(name);
    if (!opened) {
        return false;
    }
    auto library = std::make_unique<SharedLibrary>(std::move(*opened));
    EngineApi& api = Engine();
    api.QM_RegisterWindow = library->Function<engine::QmRegisterWindowFn>(engine::kQmRegisterWindow);
    api.QM_UnRegisterWindow = library->Function<engine::QmUnRegisterWindowFn>(engine::kQmUnRegisterWindow);
    api.QM_GetStatus = library->Function<engine::QmGetStatusFn>(engine::kQmGetStatus);
    api.QM_GetSessionStatus = library->Function<engine::QmGetSessionStatusFn>(engine::kQmGetSessionStatus);
    api.QM_KillSession = library->Function<engine::QmKillSessionFn>(engine::kQmKillSession);
    bool ok = api.QM_RegisterWindow && api.QM_UnRegisterWindow && api.QM_GetStatus && api.QM_GetSessionStatus &&
              api.QM_KillSession;
    if (wantUserCalls == UserCalls::Wanted) {
        api.QM_UserCreate = library->Function<engine::QmUserCreateFn>(engine::kQmUserCreate);
        api.QM_UserDelete = library->Function<engine::QmUserDeleteFn>(engine::kQmUserDelete);
        api.QM_UserRename = library->Function<engine::QmUserRenameFn>(engine::kQmUserRename);
        api.QM_UserChange = library->Function<engine::QmUserChangeFn>(engine::kQmUserChange);
        api.QM_UserExists = library->Function<engine::QmUserExistsFn>(engine::kQmUserExists);
        api.QM_UserDiskSpace = library->Function<engine::QmUserDiskSpaceFn>(engine::kQmUserDiskSpace);
        api.UserCalls = ok && api.QM_UserCreate && api.QM_UserDelete && api.QM_UserRename && api.QM_UserChange &&
                        api.QM_UserExists && api.QM_UserDiskSpace;
        ok = api.UserCalls;
    }
    api.Module = library.get();
    Library() = std::move(library);
    if (!ok) {
        UnloadEngineDll();
    }
    return ok;
}

void UnloadEngineDll()
{
    Engine() = EngineApi{};
    Library().reset();
}

void RemoveAll(std::string& s, std::string_view pattern)
{
    if (pattern.empty()) {
        return;
    }
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (std::size_t at = s.find(pattern); at != std::string::npos; at = s.find(pattern, from)) {
        out.append(s, from, at - from);
        from = at + pattern.size();
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
}

} // namespace qm::admincgi
