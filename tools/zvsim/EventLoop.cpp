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
        if (fdsChanged_) {
            pfds_.clear();
            for (const auto &[fd, fn] : fds_)
                pfds_.push_back(pollfd{fd, POLLIN, 0});
            fdsChanged_ = false;
        }
        const int rc = ::poll(pfds_.data(), pfds_.size(), timeout);
        if (rc < 0 && errno != EINTR)
            return;
        // A handler may change the watched sockets: the results are read from a list that
        // stays as polled.
        for (size_t i = 0; i < pfds_.size() && rc > 0; ++i) {
            const pollfd p = pfds_[i];
            if ((p.revents & POLLIN) == 0)
                continue;
            auto it = fds_.find(p.fd);  // a handler may have closed another socket
            if (it != fds_.end()) {
                const std::shared_ptr<std::function<void()>> fn = it->second;
                (*fn)();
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
