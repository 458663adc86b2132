#include "EventLoop.h"

#include <poll.h>

#include <cerrno>
#include <vector>

void EventLoop::run()
{
    while (!quit_) {
        int timeout = -1;
        if (!timers_.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
            timeout = wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
        }
        std::vector<pollfd> pfds;
        for (const auto &[fd, fn] : fds_)
            pfds.push_back(pollfd{fd, POLLIN, 0});
        const int rc = ::poll(pfds.data(), pfds.size(), timeout);
        if (rc < 0 && errno != EINTR)
            return;
        for (const pollfd &p : pfds) {
            if ((p.revents & POLLIN) == 0)
                continue;
            auto it = fds_.find(p.fd);  // a handler may have closed another socket
            if (it != fds_.end()) {
                auto fn = it->second;
                fn();
            }
        }
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
    }
}
