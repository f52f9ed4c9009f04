/*
 * Moves whole frames over a stream socket, which may take or give fewer bytes than asked for.
 * Sending gathers the head and both payload parts into one message and repeats until the last byte
 * is out; reading loops in the same way until a fixed count has arrived.
 */
#include "postscript/engine/engine_channel.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace psengine {

bool send_frame(int fd, uint32_t type, const void* a, size_t an, const void* b, size_t bn,
                const std::function<bool()>& wait) {
  if (an + bn > kMaxFramePayload) return false;
  FrameHead head = {type, (uint32_t)(an + bn)};
  iovec parts[3] = {{&head, sizeof head}, {const_cast<void*>(a), an}, {const_cast<void*>(b), bn}};
  msghdr msg = {};
  msg.msg_iov = parts;
  msg.msg_iovlen = 3;
  size_t left = sizeof head + an + bn;
  while (left > 0) {
    // MSG_NOSIGNAL: a peer that has gone away is a false result, not SIGPIPE.
    const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | (wait ? MSG_DONTWAIT : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait()) return false;
      continue;
    }
    if (n <= 0) return false;
    left -= (size_t)n;
    size_t done = (size_t)n;
    // Steps the parts past what was sent: with the 8-byte head and an a of 10 bytes, an n of 12
    // drops the head and leaves the last 6 bytes of a.
    while (done > 0 && msg.msg_iovlen > 0) {
      iovec& v = msg.msg_iov[0];
      if (done >= v.iov_len) {
        done -= v.iov_len;
        ++msg.msg_iov;
        --msg.msg_iovlen;
      } else {
        v.iov_base = static_cast<char*>(v.iov_base) + done;
        v.iov_len -= done;
        done = 0;
      }
    }
  }
  return true;
}

bool read_exact(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// The length is checked here, before a caller can size a buffer by it.
bool read_frame_head(int fd, FrameHead* head) {
  return read_exact(fd, head, sizeof *head) && head->length <= kMaxFramePayload;
}

}  // namespace psengine
