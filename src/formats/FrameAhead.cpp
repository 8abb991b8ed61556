// SPDX-License-Identifier: MIT
#include "FrameAhead.h"

#include <pthread.h>
#include <utility>

namespace fc {

FrameAhead::FrameAhead(std::uint32_t frames, Decode decode)
    : m_frames(frames)
    , m_decode(std::move(decode))
{ }

void FrameAhead::turn(std::unique_ptr<FrameAhead>& ahead, bool on, std::uint32_t frames, Decode decode)
{
    if (!on || frames < 2) {
        ahead.reset();
        return;
    }
    if (ahead)
        return;
    auto started = std::make_unique<FrameAhead>(frames, std::move(decode));
    if (started->start())
        ahead = std::move(started);
}

FrameAhead::~FrameAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool FrameAhead::start() noexcept
{
    try {
        m_thread = std::thread([this] { run(); });
        return true;
    } catch (...) {
        return false;
    }
}

bool FrameAhead::take(std::uint32_t index, std::vector<std::uint8_t>& out)
{
    std::unique_lock lock(m_mutex);
    // Decoded frames outside the few wanted from here on are dropped (a jump back, or past them).
    for (auto it = m_ready.begin(); it != m_ready.end();) {
        if (it->first < index || it->first > index + kDepth) {
            recycle(it->second);
            it = m_ready.erase(it);
        } else {
            ++it;
        }
    }
    if (m_next <= index || m_next > index + kDepth + 1)
        m_next = index + 1;
    m_limit = index + 1 + kDepth;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_busy != index; });
    const auto found = m_ready.find(index);
    if (found == m_ready.end())
        return false;
    out.swap(found->second);
    recycle(found->second);
    m_ready.erase(found);
    return true;
}

void FrameAhead::giveBack(std::vector<std::uint8_t> buffer)
{
    std::lock_guard lock(m_mutex);
    recycle(buffer);
}

void FrameAhead::recycle(std::vector<std::uint8_t>& buffer) noexcept
{
    if (buffer.capacity() != 0 && m_spare.size() < kDepth + 1) {
        try {
            m_spare.push_back(std::move(buffer));
        } catch (...) { }
    }
    buffer = {};
}

void FrameAhead::run() noexcept
{
    pthread_setname_np(pthread_self(), "fc-decode");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [&] { return m_stopping || (m_next < m_limit && m_next < m_frames); });
        if (m_stopping)
            return;
        // Every other frame: the drawing thread decodes those between, so both cores decode.
        const std::uint32_t index = m_next;
        m_next += 2;
        if (m_ready.count(index) != 0)
            continue;
        m_busy = index;
        std::vector<std::uint8_t> buffer;
        if (!m_spare.empty()) {
            buffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        bool ok = false;
        try {
            ok = m_decode(index, buffer);
        } catch (...) {
            ok = false;
        }
        lock.lock();
        m_busy = kNone;
        try {
            if (ok)
                m_ready.emplace(index, std::move(buffer));
        } catch (...) { }
        m_cv.notify_all();
    }
}

} // namespace fc
