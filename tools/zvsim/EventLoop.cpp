#include "EventLoop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

EventLoop::EventLoop() : epfd_(::epoll_create1(EPOLL_CLOEXEC))
{
    if (epfd_ < 0) {
        std::perror("zvsim: epoll_create1");
        std::exit(1);
    }
}

EventLoop::~EventLoop()
{
    ::close(epfd_);
}

void EventLoop::watch(int fd, std::function<void()> onReadable)
{
    fds_[fd] = std::make_shared<std::function<void()>>(std::move(onReadable));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    // Added whatever the map held: a socket closed under this number left epoll by itself.
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) < 0 && errno == EEXIST)
        ::epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::unwatch(int fd)
{
    if (fds_.erase(fd) > 0)
        ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::run()
{
    epoll_event events[64];
    while (!quit_) {
        int timeout = -1;
        if (!timers_.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
            timeout = wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
        }
        const int n = ::epoll_wait(epfd_, events, 64, timeout);
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i) {
            // A handler may have closed another socket, or a new one taken its number: a
            // handler that finds nothing to read returns.
            const auto it = fds_.find(events[i].data.fd);
            if (it != fds_.end()) {
                const std::shared_ptr<std::function<void()>> fn = it->second;
                (*fn)();
            }
        }
        if (timers_.empty())
            continue;
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
    }
}
