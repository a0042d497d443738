#pragma once
// Channels between the processes of one user: a Unix-domain stream socket
// named inside a per-user folder (the program uses its KELVARA_HOME folder,
// so two stores never reach each other). Both ends check who is at the other
// end with the kernel's peer credentials (SO_PEERCRED): a connection from,
// or to, a process of another user is closed at once. This is how requests
// that other programs once sent as registered window messages arrive; what
// travels is bytes (see the caller's frame format), never a pointer.
//
// The socket file is created mode 0600 in a folder the user owns. A name
// whose path does not fit a socket address gets a socket file named from a
// digest of the path in the user's private runtime folder ($XDG_RUNTIME_DIR,
// else /tmp/kelvara-<uid> made 0700), never an abstract name, which any
// local user could bind first.
//
// Any thread. Every wait has a time-out.

#include <cstddef>
#include <string>
#include <string_view>

// Listens on `name` in `folder`. A socket file left by a process that ended
// is replaced; one that still answers is not (-1, nobody else's channel is
// taken over). Returns the listening descriptor, -1 on failure.
int LocalChannelListen(const std::string& folder, std::string_view name);
// Waits up to timeout_ms for a connection of a process of this user;
// connections of other users are closed and waiting goes on. -1 on time-out
// or error.
int LocalChannelAccept(int listen_fd, int timeout_ms);
// Waits without a time limit for a connection of a process of this user, or
// until `wake_fd` (an eventfd or pipe whose owner asks the listener to stop)
// is readable: the connection, or -1 when woken or on error. The wake is not
// consumed, so every later wait returns at once too.
int LocalChannelAcceptOrWake(int listen_fd, int wake_fd);
// Connects to the channel when a process of this user listens on it; -1
// otherwise.
int LocalChannelConnect(const std::string& folder, std::string_view name);
// Stops listening and removes the socket file.
void LocalChannelClose(int listen_fd, const std::string& folder, std::string_view name);
void LocalChannelCloseConnection(int fd);

// Whole sends and reads within a time-out; false on time-out, error or end.
bool LocalChannelSend(int fd, const void* data, std::size_t length, int timeout_ms);
bool LocalChannelRead(int fd, void* buffer, std::size_t length, int timeout_ms);

// The user id of the process at the other end, or -1 when unknown.
long LocalChannelPeerUid(int fd);

// Non-blocking halves for a caller that polls (a channel served from an idle
// routine): the bytes read or sent, 0 when the call would block, -1 when the
// other end has gone or the connection failed.
long LocalChannelReadSome(int fd, void* buffer, std::size_t length);
long LocalChannelSendSome(int fd, const void* data, std::size_t length);
// Makes `folder` (and missing parents) for channels: created 0700; an
// existing folder must belong to this user and is made 0700. False when it
// cannot be made private.
bool LocalChannelPrivateFolder(const std::string& folder);
