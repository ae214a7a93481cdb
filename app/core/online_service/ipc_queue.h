#pragma once
// The two bounded queues between the console and the worker, each over one
// stream socket of a socket pair. A frame is a 4-byte big-endian length and
// the envelope's compact JSON (UTF-8). The receiving end acknowledges every
// frame it takes with one byte, so the sending end knows how many frames are
// still on their way and refuses more than its capacity.
//
// The sending end writes through a background thread of its own, so a put
// never waits for the peer to read; closing the queue wakes and joins it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

// Largest frame a receiver takes; a longer one is a damaged stream.
inline constexpr std::size_t MAX_FRAME_BYTES = 32u * 1024u * 1024u;
// Envelopes nest a few levels above their payload (limited to 24).
inline constexpr int MAX_FRAME_NESTING = 64;

class IpcQueueError : public std::runtime_error {
public:
    enum class Kind { Closed, EndOfFile, System, Invalid };
    IpcQueueError(Kind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

// The frame of one envelope; texts that are not UTF-8 are replaced.
std::string encode_frame(const utils::Json& envelope);

// Splits a byte stream into envelopes; any mapping or other JSON value.
class FrameDecoder {
public:
    void feed(std::string_view bytes);
    // The next complete envelope, or none while a frame is incomplete.
    // Throws IpcQueueError (Invalid) for an oversized or undecodable frame;
    // the decoder is unusable afterwards.
    std::optional<utils::Json> next();
    std::size_t buffered() const { return _buffer.size() - _offset; }

private:
    std::string _buffer;
    std::size_t _offset = 0;
    bool _failed = false;
};

class IpcQueueSender {
public:
    // Takes ownership of `fd`, one end of a stream socket pair.
    IpcQueueSender(int fd, int capacity);
    ~IpcQueueSender();
    IpcQueueSender(const IpcQueueSender&) = delete;
    IpcQueueSender& operator=(const IpcQueueSender&) = delete;

    // Queues one envelope, waiting at most `timeout_seconds` (0: not at all)
    // for room; false when the queue is still full. Throws IpcQueueError:
    // Closed after close(), System when the peer has gone or writing failed.
    bool put(const utils::Json& envelope, double timeout_seconds = 0.0);
    // Waits until every queued frame has been written; false on time-out.
    bool flush(double timeout_seconds);
    // Waits until the receiver has taken every frame; false on time-out.
    bool wait_taken(double timeout_seconds);
    // Drops what has not been written, stops the writer and closes the
    // socket. Idempotent; never waits for the peer.
    void close();
    int capacity() const { return _capacity; }

private:
    void _writer();
    void _read_acks_locked();

    int _fd;
    int _capacity;
    std::mutex _lock;
    std::condition_variable _changed;
    std::deque<std::string> _outgoing;
    long long _accepted = 0;
    long long _acked = 0;
    bool _writing = false;
    bool _closed = false;
    std::string _broken;  // why the stream failed, once it has
    std::thread _thread;
};

class IpcQueueReceiver {
public:
    explicit IpcQueueReceiver(int fd);
    ~IpcQueueReceiver();
    IpcQueueReceiver(const IpcQueueReceiver&) = delete;
    IpcQueueReceiver& operator=(const IpcQueueReceiver&) = delete;

    // The next envelope, waiting at most `timeout_seconds`; none when none
    // arrived. Throws IpcQueueError: EndOfFile when the sender has closed,
    // System on a read failure, Invalid for a damaged frame, Closed after
    // close(). One reader thread at a time.
    std::optional<utils::Json> get(double timeout_seconds = 0.0);
    void close();

private:
    int _fd;
    bool _closed = false;
    FrameDecoder _decoder;
};

// A connected pair of stream sockets, both close-on-exec; throws
// IpcQueueError (System) on failure.
void make_socket_pair(int fds[2]);

}  // namespace tarvo::core::online_service
