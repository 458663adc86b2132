// The smallest device there can be: answers every datagram on ADDRESS:PORT with 4 bytes.
// The flash benchmark's ping-pong partner, the physical limit of a stop-and-wait exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: udp_pong ADDRESS PORT\n");
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &local.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::perror("udp_pong");
        return 1;
    }
    std::printf("udp_pong: ready\n");
    std::fflush(stdout);
    char buf[64];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            continue;
        buf[2] = 1;
        ::sendto(fd, buf, 4, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}
