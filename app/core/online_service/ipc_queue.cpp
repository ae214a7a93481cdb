/*
 * Carries JSON envelopes one way between two processes over a Unix stream socket, each behind a
 * four-byte length. The sending side queues frames in memory and a thread of its own writes them,
 * so callers do not block on the socket. For each envelope it hands out, the receiver sends one
 * byte back on the same socket, and the sender accepts new envelopes only while fewer than its
 * capacity are unacknowledged. The sender's state is shared with its writer thread under _lock;
 * the receiver takes no lock, so its calls must not overlap.
 */
#include "app/core/online_service/ipc_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

namespace tarvo::core::online_service {

namespace {

using Clock = std::chrono::steady_clock;

std::string os_error(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Never negative, because poll() takes a negative time as "wait for ever". Fractions are cut off,
// so less than 1 ms left counts as expired.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

Clock::time_point deadline_after(double seconds) {
    // Written as a negation so that NaN, like zero and negative values, gives a deadline that has
    // already passed: one attempt without waiting.
    if (!(seconds > 0.0)) return Clock::now();
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

}  // namespace

std::string encode_frame(const utils::Json& envelope) {
    // The replace handler puts a substitute character where text is not valid UTF-8; the default
    // would throw.
    const std::string body = envelope.dump(-1, ' ', false, utils::Json::error_handler_t::replace);
    std::string frame;
    frame.reserve(body.size() + 4);
    const auto n = static_cast<std::uint32_t>(body.size());
    // Highest byte first: a body of 300 bytes gets the prefix 0, 0, 1, 44.
    frame.push_back(static_cast<char>((n >> 24) & 0xFF));
    frame.push_back(static_cast<char>((n >> 16) & 0xFF));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
    frame += body;
    return frame;
}

void FrameDecoder::feed(std::string_view bytes) {
    // Used bytes are cut away only once they make up half the buffer, which saves moving the rest
    // on each call. With 1000 bytes held, an offset of 400 stays and one of 500 is cut.
    if (_offset > 0 && _offset >= _buffer.size() / 2) {
        _buffer.erase(0, _offset);
        _offset = 0;
    }
    _buffer.append(bytes.data(), bytes.size());
}

// None means that more bytes are needed, and nothing has been consumed. An error is final: every
// later call throws again, since a new frame is not looked for in a damaged stream.
std::optional<utils::Json> FrameDecoder::next() {
    if (_failed) throw IpcQueueError(IpcQueueError::Kind::Invalid, "damaged envelope stream");
    if (buffered() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(_buffer.data() + _offset);
    const std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) |
                               std::size_t(p[3]);
    // Tested as soon as the prefix is there, so an oversized frame is refused without collecting
    // its body.
    if (length > MAX_FRAME_BYTES) {
        _failed = true;
        throw IpcQueueError(IpcQueueError::Kind::Invalid, "envelope frame too large: " + std::to_string(length));
    }
    if (buffered() < 4 + length) return std::nullopt;
    // A view into _buffer, so parsing has to finish before the buffer is cleared below. Moving
    // _offset leaves the bytes in place.
    const std::string_view body(_buffer.data() + _offset + 4, length);
    _offset += 4 + length;
    if (utils::json_nesting_exceeds(body, MAX_FRAME_NESTING)) {
        _failed = true;
        throw IpcQueueError(IpcQueueError::Kind::Invalid, "envelope nests too deep");
    }
    // The last argument turns exceptions off; bad text comes back as a discarded value.
    utils::Json value = utils::Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) {
        _failed = true;
        throw IpcQueueError(IpcQueueError::Kind::Invalid, "envelope is not valid JSON");
    }
    if (_offset == _buffer.size()) {
        _buffer.clear();
        _offset = 0;
    }
    return value;
}

void make_socket_pair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw IpcQueueError(IpcQueueError::Kind::System, os_error("socketpair", errno));
}

// A capacity below 1 would let put() accept nothing, so it is raised to 1. The thread starts in
// the body, when the members it uses are set.
IpcQueueSender::IpcQueueSender(int fd, int capacity) : _fd(fd), _capacity(capacity < 1 ? 1 : capacity) {
    _thread = std::thread([this] { _writer(); });
}

IpcQueueSender::~IpcQueueSender() { close(); }

// Call with _lock held; the receive does not wait for that reason. Each byte is one
// acknowledgement. _broken keeps the first cause, so later errors do not hide it.
void IpcQueueSender::_read_acks_locked() {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            _acked += n;
            continue;
        }
        if (n == 0) {
            if (_broken.empty()) _broken = "the receiving end has closed";
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (_broken.empty()) _broken = os_error("recv", errno);
        }
        return;
    }
}

// True means queued here, not delivered; false means still full when the time ran out. A closed or
// broken queue throws.
bool IpcQueueSender::put(const utils::Json& envelope, double timeout_seconds) {
    std::string frame = encode_frame(envelope);
    const auto deadline = deadline_after(timeout_seconds);
    std::unique_lock<std::mutex> guard(_lock);
    for (;;) {
        if (_closed) throw IpcQueueError(IpcQueueError::Kind::Closed, "queue is closed");
        _read_acks_locked();
        if (!_broken.empty()) throw IpcQueueError(IpcQueueError::Kind::System, _broken);
        // With capacity 128, 128 accepted and none acknowledged makes the caller wait; one
        // acknowledgement leaves 127 open and lets the next envelope in.
        if (_accepted - _acked < _capacity) break;
        const int wait = remaining_ms(deadline);
        if (wait <= 0) return false;
        // Wait for an acknowledgement without holding the lock.
        guard.unlock();
        pollfd pfd{_fd, POLLIN, 0};
        ::poll(&pfd, 1, wait);
        guard.lock();
    }
    ++_accepted;
    _outgoing.push_back(std::move(frame));
    _changed.notify_all();
    return true;
}

bool IpcQueueSender::flush(double timeout_seconds) {
    const auto deadline = deadline_after(timeout_seconds);
    std::unique_lock<std::mutex> guard(_lock);
    return _changed.wait_until(guard, deadline, [this] {
        // _writing is needed because a frame leaves _outgoing before it has been sent. This
        // follows the writes to the socket only; wait_taken() follows what the receiver has taken.
        return (_outgoing.empty() && !_writing) || _closed || !_broken.empty();
    }) && _outgoing.empty() && !_writing;
}

bool IpcQueueSender::wait_taken(double timeout_seconds) {
    const auto deadline = deadline_after(timeout_seconds);
    std::unique_lock<std::mutex> guard(_lock);
    for (;;) {
        if (_closed) return false;
        _read_acks_locked();
        // Tested before _broken, so a receiver that took everything and then closed still counts
        // as success.
        if (_acked >= _accepted) return true;
        if (!_broken.empty()) return false;
        const int wait = remaining_ms(deadline);
        if (wait <= 0) return false;
        guard.unlock();
        // Waits at most 20 ms at a time, so a close() from another thread is noticed soon.
        pollfd pfd{_fd, POLLIN, 0};
        ::poll(&pfd, 1, std::min(wait, 20));
        guard.lock();
    }
}

void IpcQueueSender::_writer() {
    std::unique_lock<std::mutex> guard(_lock);
    for (;;) {
        _changed.wait(guard, [this] { return _closed || !_outgoing.empty(); });
        if (_closed) return;
        std::string frame = std::move(_outgoing.front());
        _outgoing.pop_front();
        _writing = true;
        // Sending may block while the socket is full, so the lock is released and put() can go on
        // queueing.
        guard.unlock();
        std::size_t sent = 0;
        std::string failure;
        while (sent < frame.size()) {
            // One send may take only part: after 6 of 10 bytes the next starts at byte 6 with 4
            // left. MSG_NOSIGNAL turns a vanished receiver into an error instead of a SIGPIPE.
            const ssize_t n = ::send(_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                failure = os_error("send", n < 0 ? errno : EPIPE);
                break;
            }
        }
        guard.lock();
        _writing = false;
        if (!failure.empty()) {
            if (_broken.empty()) _broken = failure;
            // The failed frame may have gone out in part, so nothing can follow it on this stream.
            _outgoing.clear();
        }
        _changed.notify_all();
    }
}

// Frames not yet sent are dropped. The join happens outside the lock, which the writer needs in
// order to finish, and the descriptor is closed only after it, so the writer cannot touch a number
// that has been reused.
void IpcQueueSender::close() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_closed && !_thread.joinable()) return;
        _closed = true;
        _outgoing.clear();
        // Wakes a writer blocked in send().
        if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
        _changed.notify_all();
    }
    if (_thread.joinable()) _thread.join();
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

IpcQueueReceiver::IpcQueueReceiver(int fd) : _fd(fd) {}

IpcQueueReceiver::~IpcQueueReceiver() { close(); }

void IpcQueueReceiver::close() {
    if (_closed) return;
    _closed = true;
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

std::optional<utils::Json> IpcQueueReceiver::get(double timeout_seconds) {
    if (_closed) throw IpcQueueError(IpcQueueError::Kind::Closed, "queue is closed");
    const auto deadline = deadline_after(timeout_seconds);
    char buffer[65536];
    for (;;) {
        // Asked before the socket, because one read may have brought several envelopes. This also
        // means that complete envelopes already read are handed out before end of file is
        // reported.
        if (std::optional<utils::Json> envelope = _decoder.next()) {
            const char ack = 1;
            // The acknowledgement frees one place in the sender's count; a
            // sender that has gone does not matter here.
            ::send(_fd, &ack, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            return envelope;
        }
        pollfd pfd{_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, remaining_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw IpcQueueError(IpcQueueError::Kind::System, os_error("poll", errno));
        }
        if (ready == 0) return std::nullopt;
        const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            _decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) throw IpcQueueError(IpcQueueError::Kind::EndOfFile, "the sending end has closed");
        // Nothing was there after all, so it polls again with the time that is left.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw IpcQueueError(IpcQueueError::Kind::System, os_error("recv", errno));
    }
}

}  // namespace tarvo::core::online_service
