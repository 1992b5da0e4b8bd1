// The engine library's binary interface as every process that loads it sees it: the status block, the rows of the
// session table, the administration exports (their names and function types) and the notification message with its
// codes. The engine, the web administration and the console include this one description, so that all agree on
// every offset and signature. Texts are NUL-terminated; booleans come back as 1 (true) or 0; window handles are
// 64-bit (see platform/WindowMessage.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qm::engine {

/// The words of the status block.
enum class StatusWord : int {
    StartTime = 0,      // time_t seconds of the engine's start; 0 or less: no engine runs
    Sessions = 1,       // rows in use in the session table (changed under the sessions mutex)
    FailedRemovals = 2, // sessions whose removal failed 60 times
    MaxSessions = 3,    // [Session] Maximum read at start
    Pop3Sessions = 4,   // POP3 runs for users
    Pop3Failures = 5,   // POP3 runs that failed
    SmtpSends = 6,      // SMTP sends
    SmtpFailures = 7,   // SMTP sends that failed
    Reserved = 8,       // always 0
};

inline constexpr int kStatusWords = 9;

/// The status block, copied out whole by QM_GetStatus: nine 32-bit words.
struct EngineStatus {
    std::int32_t Words[kStatusWords];

    /// One word of a copy (the engine's own block is read and written atomically, see engine/EngineShared.h).
    std::int32_t Word(StatusWord word) const { return Words[static_cast<int>(word)]; }
};

static_assert(sizeof(EngineStatus) == 36);
static_assert(std::is_trivially_copyable_v<EngineStatus> && std::is_standard_layout_v<EngineStatus>);

inline constexpr std::size_t kSessionIdSize = 8; // seven letters and a NUL
inline constexpr std::size_t kSessionRecordSize = 224;

/// One row of the session table as QM_GetSessionStatus copies it. Every text is NUL-terminated within its field
/// and the rest of the field is zero.
struct SessionRecord {
    char SessionId[kSessionIdSize]; // seven letters and a NUL
    std::uint32_t ClientAddress;    // the client's IPv4 address in network byte order; 0 when it is not IPv4
    std::int32_t LastAccess;        // seconds since 1970 (32 bits: the layout is fixed)
    char UserName[80];              // 79 characters
    char FullName[64];              // full name of the user's default mail account, 63 characters
    char EMail[64];                 // e-mail address of that account, 63 characters
};

static_assert(sizeof(SessionRecord) == kSessionRecordSize);
static_assert(std::is_trivially_copyable_v<SessionRecord> && std::is_standard_layout_v<SessionRecord>);
static_assert(offsetof(SessionRecord, SessionId) == 0);
static_assert(offsetof(SessionRecord, ClientAddress) == 8);
static_assert(offsetof(SessionRecord, LastAccess) == 12);
static_assert(offsetof(SessionRecord, UserName) == 16);
static_assert(offsetof(SessionRecord, FullName) == 96);
static_assert(offsetof(SessionRecord, EMail) == 160);

/// The engine's window message, posted with lParam 0 to every registered window; its wParam is one of the codes
/// below.
inline constexpr std::uint32_t kWmEngineNotify = 9904;
inline constexpr std::uint64_t kNotifyUserCreated = 3;
inline constexpr std::uint64_t kNotifyUserDeleted = 4;
inline constexpr std::uint64_t kNotifyUserChanged = 5;
inline constexpr std::uint64_t kNotifySessionCreated = 9905;
inline constexpr std::uint64_t kNotifySessionRemoved = 9906;
inline constexpr std::uint64_t kNotifySessionUpdated = 9907;

/// The names the administration exports are bound by.
inline constexpr const char* kQmRegisterWindow = "QM_RegisterWindow";
inline constexpr const char* kQmUnRegisterWindow = "QM_UnRegisterWindow";
inline constexpr const char* kQmGetStatus = "QM_GetStatus";
inline constexpr const char* kQmGetSessionStatus = "QM_GetSessionStatus";
inline constexpr const char* kQmKillSession = "QM_KillSession";
inline constexpr const char* kQmUserCreate = "QM_UserCreate";
inline constexpr const char* kQmUserDelete = "QM_UserDelete";
inline constexpr const char* kQmUserRename = "QM_UserRename";
inline constexpr const char* kQmUserChange = "QM_UserChange";
inline constexpr const char* kQmUserExists = "QM_UserExists";
inline constexpr const char* kQmUserDiskSpace = "QM_UserDiskSpace";

extern "C" {
/// Adds the window to the windows that receive kWmEngineNotify; a window already there, or a ninth one, is not
/// added.
using QmRegisterWindowFn = void (*)(std::uint64_t window);
/// Takes the window out of the notified windows.
using QmUnRegisterWindowFn = void (*)(std::uint64_t window);
/// Copies the status block (an EngineStatus) to buffer; zeros when the library is not attached.
using QmGetStatusFn = void (*)(void* buffer);
/// Copies the session table's rows (SessionRecord each) to buffer, at most max of them, after zeroing max rows of
/// it. Returns the number copied, -1 without the shared block, -2 when no engine runs, -3 when the table cannot be
/// read.
using QmGetSessionStatusFn = int (*)(void* buffer, int max);
/// Asks the engine to remove the session with this id within one maintenance round.
using QmKillSessionFn = void (*)(const char* id);
/// Creates the account user; false when the name is not valid or the account exists.
using QmUserCreateFn = unsigned char (*)(const char* user, const char* password, const char* language,
                                         const char* fullName, const char* email);
/// Deletes the account user with its directory.
using QmUserDeleteFn = unsigned char (*)(const char* user);
/// Renames the account's directory.
using QmUserRenameFn = unsigned char (*)(const char* oldUser, const char* newUser);
/// Changes name, full name and password of the account (only when the accounts follow the mail server's).
using QmUserChangeFn = unsigned char (*)(const char* user, const char* newUser, const char* fullName,
                                         const char* password);
/// True when the account exists.
using QmUserExistsFn = unsigned char (*)(const char* user);
/// Bytes the account's files take, held to INT_MAX.
using QmUserDiskSpaceFn = int (*)(const char* user);
}

} // namespace qm::engine
