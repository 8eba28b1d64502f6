#pragma once
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvila {

// Stops a socket's waits from any thread without touching the Asio object, which is not
// safe to use from two threads at once: stop() shuts a stream or listening descriptor
// down, and sends a datagram socket an empty datagram of its own (a shut-down datagram
// socket still reads as empty), so a pending accept or read completes on the owner's
// thread, which then sees stopped().
class SocketStop {
public:
    // The owner's descriptor, once open; false when stop() came first.
    bool attach(int fd) {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        fd_ = fd;
        return true;
    }
    // Before the owner closes the descriptor, so a late stop() cannot reach a reused one.
    void detach() {
        std::lock_guard lock(mutex_);
        fd_ = -1;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (fd_ < 0) return;
        int type = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM)
            wake_datagram_socket();
        else
            ::shutdown(fd_, SHUT_RDWR);
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    // An IPv4 datagram socket, bound to any address or loopback.
    void wake_datagram_socket() const {
        sockaddr_in self{};
        socklen_t length = sizeof self;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length) != 0 || self.sin_family != AF_INET) return;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int waker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (waker < 0) return;
        ::sendto(waker, "", 0, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
        ::close(waker);
    }

    mutable std::mutex mutex_;
    bool stopped_ = false;
    int fd_ = -1;
};

} // namespace corvila
