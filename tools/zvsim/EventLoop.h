// A small poll() loop with one-shot timers: the simulator's only thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    void watch(int fd, std::function<void()> onReadable) { fds_[fd] = std::move(onReadable); }
    void unwatch(int fd) { fds_.erase(fd); }
    void after(int ms, std::function<void()> fn)
    {
        timers_.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(fn));
    }
    void quit() { quit_ = true; }
    void run();

private:
    std::map<int, std::function<void()>> fds_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    bool quit_ = false;
};
