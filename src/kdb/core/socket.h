// The socket seam of the kdb+ layer: everything the IPC code needs from the
// operating system's sockets, in one small interface. socket_posix.cpp
// implements it on POSIX; a Winsock file can stand in on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kdb::net {

using Socket = intptr_t;
inline constexpr Socket InvalidSocket = -1;

// Result of connectTcp and of the waits below.
enum class NetResult { Ok, Failed, TimedOut, Closed };

// Milliseconds left until a deadline; -1 means no deadline (wait for ever).
class Deadline {
  public:
    explicit Deadline(int timeoutMs);
    // Milliseconds left (0 when passed), or -1 without a deadline.
    int remaining() const;
    bool passed() const { return remaining() == 0; }

  private:
    int64_t end_; // steady clock ms; -1 without deadline
};

// Opens a TCP connection to host:port (an empty host means the local host).
// Tries every address the name resolves to. On success s holds a blocking
// socket with TCP_NODELAY and TCP keep-alive (probes after 60 s of silence)
// set. error receives a description on failure.
NetResult connectTcp(const std::string &host, int port, const Deadline &deadline, Socket &s,
                     std::string &error);

void setBlocking(Socket s, bool blocking);
// True when the peer of a connected socket is on this host (loopback, or the
// same address as the local end).
bool peerIsLocal(Socket s);

// One send or receive; returns bytes moved, 0 on an orderly close (receive),
// -1 on error, -2 when a non-blocking socket would block. Never raises
// SIGPIPE.
int64_t sendSome(Socket s, const void *data, size_t len);
int64_t recvSome(Socket s, void *data, size_t len);
// Receives exactly len bytes on a blocking socket; Ok, Closed or Failed.
NetResult recvAll(Socket s, void *data, size_t len);
NetResult sendAll(Socket s, const void *data, size_t len);

// Waits until the socket is readable (or writable); Ok, TimedOut or Failed.
NetResult waitReady(Socket s, bool forWrite, const Deadline &deadline);
// Looks, without waiting or taking anything, at what is waiting to be read:
// Ok (bytes), Closed (the peer closed its side), Failed (the connection was
// reset or failed), TimedOut (nothing yet).
NetResult probe(Socket s);

// Ends both directions; a thread blocked on the socket wakes up. The socket
// stays open (its descriptor is not reused) until closeSocket.
void shutdownSocket(Socket s);
void closeSocket(Socket s);

// Text of the last socket error of this thread.
std::string lastSocketError();

} // namespace kdb::net
