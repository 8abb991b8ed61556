// SPDX-License-Identifier: MIT
#include "MappedFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

namespace fc {

namespace {

/** The mappings the handler guards: a fixed table, as a signal handler may neither lock nor allocate. */
struct GuardSlot
{
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
constexpr int kSlots = 64;
GuardSlot g_slots[kSlots];
std::mutex g_slotsMutex; // taking and giving back slots; the handler only reads
struct sigaction g_previous
{
};

std::uintptr_t pageSize()
{
    static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : g_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // Zeros from the lost page to the mapping's end: the read goes on and sees a file that ends there.
        const std::uintptr_t from = address & ~(pageSize() - 1);
        if (::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            == MAP_FAILED)
            break;
        slot.cut.store(true, std::memory_order_release);
        return;
    }
    // Not ours: as before the handler was installed.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL) {
        g_previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL); // the fault repeats on return and ends the process as it would have
}

int takeSlot(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard lock(g_slotsMutex);
    static const bool installed = [] {
        struct sigaction action
        {
        };
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previous) == 0;
    }();
    if (!installed)
        return -1;
    for (int n = 0; n < kSlots; ++n) {
        if (g_slots[n].begin.load(std::memory_order_relaxed) != 0)
            continue;
        g_slots[n].cut.store(false, std::memory_order_relaxed);
        g_slots[n].end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
        g_slots[n].begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return n;
    }
    return -1;
}

void giveSlot(int n)
{
    std::lock_guard lock(g_slotsMutex);
    g_slots[n].begin.store(0, std::memory_order_release);
    g_slots[n].end.store(0, std::memory_order_release);
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

std::shared_ptr<const MappedFile> MappedFile::map(int fd, const struct stat& info, std::size_t size)
{
    if (size == 0)
        return nullptr;
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED)
        return nullptr;
    std::shared_ptr<MappedFile> file(new MappedFile);
    file->m_data = static_cast<const std::uint8_t*>(at);
    file->m_size = size;
    file->m_info = info;
    file->m_slot = takeSlot(file->m_data, size);
    // Without a guard a file cut meanwhile would end the process: read it instead.
    if (file->m_slot < 0)
        return nullptr;
    file->m_fd = ::dup(fd);
    return file;
}

MappedFile::~MappedFile()
{
    // Out of the table first: the address may be mapped anew by another thread once it is unmapped.
    if (m_slot >= 0)
        giveSlot(m_slot);
    ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    if (m_fd >= 0)
        ::close(m_fd);
}

void MappedFile::forget(std::size_t offset, std::size_t n) const
{
    const std::uintptr_t page = pageSize();
    // Whole pages inside the range only: a page shared with bytes still in use stays.
    std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(m_data) + offset + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(m_data) + std::min(offset + n, m_size)) & ~(page - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

bool MappedFile::statNow(struct stat& now) const
{
    return m_fd >= 0 && ::fstat(m_fd, &now) == 0;
}

bool MappedFile::grew() const
{
    struct stat now
    {
    };
    return statNow(now) && std::uint64_t(now.st_size) > m_size;
}

bool MappedFile::changed() const
{
    if (m_slot >= 0 && g_slots[m_slot].cut.load(std::memory_order_acquire))
        return true;
    struct stat now
    {
    };
    return statNow(now) && (std::uint64_t(now.st_size) < m_size || !sameTime(now.st_mtim, m_info.st_mtim));
}

} // namespace fc
