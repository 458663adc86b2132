// A small poll() loop with one-shot timers: the simulator's only thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <poll.h>

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    void watch(int fd, std::function<void()> onReadable)
    {
        fds_[fd] = std::make_shared<std::function<void()>>(std::move(onReadable));
        fdsChanged_ = true;
    }
    void unwatch(int fd)
    {
        fds_.erase(fd);
        fdsChanged_ = true;
    }
    void after(int ms, std::function<void()> fn)
    {
        timers_.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(fn));
    }
    void quit() { quit_ = true; }
    void run();

private:
    // A handler is held by a shared pointer: it may unwatch its own socket while it runs.
    std::map<int, std::shared_ptr<std::function<void()>>> fds_;
    // The poll list, made again only when the watched sockets changed.
    std::vector<pollfd> pfds_;
    bool fdsChanged_ = true;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    bool quit_ = false;
};
