// A small epoll loop with one-shot timers: the simulator's only thread. A site of
// hundreds of LAN devices is hundreds of sockets; a wake-up costs the same for one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    void watch(int fd, std::function<void()> onReadable);
    // Before the socket is closed.
    void unwatch(int fd);
    void after(int ms, std::function<void()> fn)
    {
        timers_.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(fn));
    }
    void quit() { quit_ = true; }
    void run();

private:
    int epfd_ = -1;
    // A handler is held by a shared pointer: it may unwatch its own socket while it runs.
    std::map<int, std::shared_ptr<std::function<void()>>> fds_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    bool quit_ = false;
};
