// The kernel's floor for a strictly sequential client on loopback TCP: the CPU time that a bare
// client spends per round trip when it does nothing but send a small request and read a small
// answer, with no SSH, no SFTP and no runtime. A forked child on 127.0.0.1 answers every request.
//
// Two ways of waiting for the answer, the same bytes on the wire:
//   event-loop  non-blocking socket: read, and when the socket is empty wait in epoll_wait and read
//               again (what an Asio reactor does: it always tries the read before it waits);
//   blocking    a blocking read that sleeps in the kernel (the fewest system calls).
//
// Usage: round_trip_floor [round_trips=10000] [request_bytes=100] [answer_bytes=60]
// Prints one line per way: the client's CPU time (user + system) per round trip in microseconds.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void no_delay(int fd) {
  int one = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) fail("TCP_NODELAY");
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Answers each request with `answer_bytes` until the client closes.
[[noreturn]] void serve(int listener, std::size_t answer_bytes) {
  int peer = accept(listener, nullptr, nullptr);
  if (peer < 0) fail("accept");
  no_delay(peer);
  std::vector<char> buffer(65536), answer(answer_bytes, 'a');
  while (recv(peer, buffer.data(), buffer.size(), 0) > 0)
    if (send(peer, answer.data(), answer.size(), 0) < 0) break;
  _exit(0);
}

// Sends one request and reads until `answer_bytes` have arrived, waiting as `event_loop` says.
void round_trip(int fd, int epoll_fd, bool event_loop, const std::vector<char>& request,
                std::vector<char>& buffer, std::size_t answer_bytes) {
  if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
    fail("send");
  std::size_t got = 0;
  while (got < answer_bytes) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && event_loop && errno == EAGAIN) {
      epoll_event ready[4];
      if (epoll_wait(epoll_fd, ready, 4, -1) < 0 && errno != EINTR) fail("epoll_wait");
    } else {
      fail("recv");
    }
  }
}

double measure(bool event_loop, int round_trips, std::size_t request_bytes,
               std::size_t answer_bytes) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(listener, 1) != 0)
    fail("listen on 127.0.0.1");
  pid_t server = fork();
  if (server < 0) fail("fork");
  if (server == 0) serve(listener, answer_bytes);
  close(listener);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    fail("connect");
  no_delay(fd);
  if (event_loop && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) fail("O_NONBLOCK");
  int epoll_fd = epoll_create1(0);
  epoll_event interest{};
  interest.events = EPOLLIN | EPOLLET;  // as Asio registers a socket
  if (epoll_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &interest) != 0) fail("epoll");

  std::vector<char> request(request_bytes, 'r'), buffer(65536);
  for (int i = 0; i < 100; ++i) round_trip(fd, epoll_fd, event_loop, request, buffer, answer_bytes);
  double start = cpu_seconds();
  for (int i = 0; i < round_trips; ++i)
    round_trip(fd, epoll_fd, event_loop, request, buffer, answer_bytes);
  double spent = cpu_seconds() - start;

  close(epoll_fd);
  close(fd);
  waitpid(server, nullptr, 0);
  return spent / round_trips * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int round_trips = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::size_t request_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  std::size_t answer_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 60;
  if (round_trips <= 0 || request_bytes == 0 || answer_bytes == 0) {
    std::fprintf(stderr, "usage: round_trip_floor [round_trips] [request_bytes] [answer_bytes]\n");
    return 2;
  }
  std::printf("event-loop %.2f\n", measure(true, round_trips, request_bytes, answer_bytes));
  std::printf("blocking %.2f\n", measure(false, round_trips, request_bytes, answer_bytes));
}
