// An in-process endpoint for exchange tests: a script answers what the engine sends,
// datagrams queue up in order, and every wait and datagram is recorded. Waits take real
// time (they end on a datagram, an interrupt or their timeout), so a deadline can be
// checked, but nothing here sleeps when a datagram is already queued.
#pragma once

#include "Transport.h"
#include "ZvControllerBootNetClient.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class TScriptedTransport final : public TTransport {
public:
    struct Datagram {
        TNetPeer from;
        QByteArray bytes;
        int afterMs = 0;  // arrives this long into the wait that meets it
    };
    struct Sent {
        QString dest;
        int port;
        QByteArray bytes;
    };
    // Answers one datagram the engine sent with what arrives in reply (queued in order).
    using TScript = std::function<std::vector<Datagram>(const Sent &sent)>;

    explicit TScriptedTransport(TScript script = {}) : FScript(std::move(script)) {}

    static TNetPeer Peer(const QString &ip, int port)
    {
        TNetPeer p;
        TNetClient::PeerOf(ip, port, p);
        return p;
    }

    // Queues a datagram from the test's side (any thread).
    void Deliver(Datagram d)
    {
        const std::lock_guard<std::mutex> l(FLock);
        FQueue.push_back(std::move(d));
        FChanged.notify_all();
    }

    // Waits until the engine waits for the n-th time (counting from 1).
    void AwaitWait(size_t n)
    {
        std::unique_lock<std::mutex> l(FLock);
        FChanged.wait(l, [&] { return FWaits.size() >= n; });
    }

    std::vector<Sent> sent() const
    {
        const std::lock_guard<std::mutex> l(FLock);
        return FSent;
    }
    // The timeout of every receive, in order.
    std::vector<int> waits() const
    {
        const std::lock_guard<std::mutex> l(FLock);
        return FWaits;
    }
    size_t queued() const
    {
        const std::lock_guard<std::mutex> l(FLock);
        return FQueue.size();
    }

    void Open() override
    {
        const std::lock_guard<std::mutex> l(FLock);
        FOpen = true;
    }
    void Close() override
    {
        const std::lock_guard<std::mutex> l(FLock);
        FOpen = false;
    }
    bool IsOpen() const override
    {
        const std::lock_guard<std::mutex> l(FLock);
        return FOpen;
    }

    int SendBuf(const QString &DestIP, int DestPort, const uint8_t *buf_tx, int Count,
                const QString & /*BoundIP*/ = QString()) override
    {
        Sent s{DestIP, DestPort, QByteArray(reinterpret_cast<const char *>(buf_tx), Count)};
        std::vector<Datagram> replies = FScript ? FScript(s) : std::vector<Datagram>{};
        const std::lock_guard<std::mutex> l(FLock);
        if (!FOpen)
            return 0;
        FSent.push_back(std::move(s));
        for (Datagram &d : replies)
            FQueue.push_back(std::move(d));
        FChanged.notify_all();
        return 1;
    }

    int SendTo(const TNetPeer &Dest, const uint8_t *buf_tx, int Count) override
    {
        return SendBuf(PeerText(Dest), Dest.Port, buf_tx, Count);
    }

    int ReadBuf(uint8_t *buf_rx, int BufLen, int FTimeOut, TNetPeer *From = nullptr) override
    {
        std::memset(buf_rx, 0, static_cast<size_t>(std::max(BufLen, 0)));
        if (From)
            *From = TNetPeer{};
        std::unique_lock<std::mutex> l(FLock);
        FWaits.push_back(FTimeOut);
        FChanged.notify_all();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(FTimeOut, 0));
        for (;;) {
            if (FInterrupted)
                return NoDatagram;
            if (FQueue.empty()) {
                if (!FChanged.wait_until(l, end, [&] { return FInterrupted || !FQueue.empty(); }))
                    return NoDatagram;
                continue;
            }
            Datagram &d = FQueue.front();
            if (d.afterMs > 0) {
                // On its way: it arrives within this wait, or is still on its way after it.
                const auto start = std::chrono::steady_clock::now();
                const auto until = std::min(start + std::chrono::milliseconds(d.afterMs), end);
                FChanged.wait_until(l, until, [&] { return FInterrupted; });
                if (FInterrupted)
                    return NoDatagram;
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                d.afterMs = std::max(0, d.afterMs - static_cast<int>(waited.count()));
                if (d.afterMs > 0)
                    return NoDatagram;
            }
            const Datagram taken = std::move(d);
            FQueue.pop_front();
            std::memcpy(buf_rx, taken.bytes.constData(),
                        static_cast<size_t>(std::min<qsizetype>(taken.bytes.size(), std::max(BufLen, 0))));
            if (From)
                *From = taken.from;
            return static_cast<int>(taken.bytes.size());
        }
    }

    void Interrupt() override
    {
        const std::lock_guard<std::mutex> l(FLock);
        FInterrupted = true;
        FChanged.notify_all();
    }
    bool Interrupted() const override
    {
        const std::lock_guard<std::mutex> l(FLock);
        return FInterrupted;
    }
    void Resume() override
    {
        const std::lock_guard<std::mutex> l(FLock);
        FInterrupted = false;
    }
    uint16_t LocalPort() const override { return IsOpen() ? 40000 : 0; }

private:
    TScript FScript;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<Datagram> FQueue;
    std::vector<Sent> FSent;
    std::vector<int> FWaits;
    bool FOpen = false;
    bool FInterrupted = false;
};
