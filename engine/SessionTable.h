// The rows of the session table that other processes read: one 224-byte record per live session, kept packed in
// creation order, and the helpers that write, find and remove them. The caller holds the sessions mutex.
#pragma once

#include "engine/EngineShared.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace qm::engine {

/// The texts of a row other than its id.
struct SessionRowData {
    std::uint32_t ClientAddress = 0;
    std::int64_t LastAccess = 0;
    std::string_view UserName;
    std::string_view FullName;
    std::string_view EMail;
};

/// The session table in this process: its rows and how many it was made with.
struct SessionTableView {
    unsigned char* Rows = nullptr;
    int Capacity = 0;

    SessionRecord* Row(int index) const { return reinterpret_cast<SessionRecord*>(Rows) + index; }
};

/// The dotted IPv4 address text ("192.0.2.7") in network byte order; nullopt for anything else (IPv6 included).
std::optional<std::uint32_t> ParseIPv4(std::string_view text);

/// Writes the row: id and data, each text cut to its field and the rest of every field zeroed.
void FillSessionRecord(SessionRecord& row, std::string_view id, const SessionRowData& data);

/// Writes the data of a row, keeping its id.
void UpdateSessionRecord(SessionRecord& row, const SessionRowData& data);

/// Index of the row among the first count whose id equals id (all 8 bytes compared); -1 when none does.
int FindSessionRecord(const SessionTableView& table, int count, std::string_view id);

/// Removes row index of the first count rows: the rows after it move down one place and the freed last row is
/// zeroed.
void RemoveSessionRecord(const SessionTableView& table, int count, int index);

} // namespace qm::engine
