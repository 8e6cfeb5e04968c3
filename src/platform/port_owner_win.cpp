/*
 * Gathers the ids of the processes listening on the port from the IPv4 and IPv6 tables, then
 * compares the user in each process's token with the user of this process. A process that cannot
 * be opened, or whose user cannot be read, counts as someone else's and makes the answer false. No
 * answer is given when no usable process id is left.
 */
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <memory>
#include <vector>

#include "platform/port_owner.hpp"

namespace sorvendale::platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The token user of a process; empty when it cannot be read (another user's process, mostly).
std::vector<BYTE> process_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) return {};
    // The Sid pointer in TOKEN_USER points into this same buffer. Returning the vector keeps its
    // storage in place; a copy would still point at the old one.
    return info;
}

bool same_user(const std::vector<BYTE> &a, const std::vector<BYTE> &b) {
    // Empty means unknown, so two unknown users do not match either.
    if (a.empty() || b.empty()) return false;
    return ::EqualSid(reinterpret_cast<const TOKEN_USER *>(a.data())->User.Sid,
                      reinterpret_cast<const TOKEN_USER *>(b.data())->User.Sid) != FALSE;
}

// The processes listening on the port in one address family's table.
template <class Table, class Row>
std::vector<DWORD> listener_pids(ULONG family, unsigned short port) {
    DWORD size = 0;
    ::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<BYTE> buffer(size);
    std::vector<DWORD> pids;
    if (size == 0 || ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER,
                                           0) != NO_ERROR) {
        return pids;
    }
    const auto *table = reinterpret_cast<const Table *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const Row &row = table->table[i];
        // The port sits in the low 16 bits in network byte order: 8080 (0x1F90) is stored as
        // 0x901F until ntohs swaps it.
        if (::ntohs(static_cast<u_short>(row.dwLocalPort)) == port) pids.push_back(row.dwOwningPid);
    }
    return pids;
}

}  // namespace

std::optional<bool> port_listener_is_current_user(unsigned short port) {
    std::vector<DWORD> pids = listener_pids<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, port);
    const auto v6 = listener_pids<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6, port);
    pids.insert(pids.end(), v6.begin(), v6.end());
    // No process has id 0 (Wine gives it when it does not know the owner).
    std::erase(pids, DWORD{0});
    if (pids.empty()) return std::nullopt;
    const std::vector<BYTE> me = process_user(::GetCurrentProcess());
    for (const DWORD pid : pids) {
        // This process is its own user by definition, so it needs no handle or token.
        if (pid == ::GetCurrentProcessId()) continue;
        const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!process || !same_user(process_user(process.get()), me)) return false;
    }
    return true;
}

}  // namespace sorvendale::platform
