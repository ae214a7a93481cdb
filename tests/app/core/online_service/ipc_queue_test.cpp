/*
 * Sends JSON values over a connected socket pair and checks what the receiving end makes of them.
 * Three tests put a sender and a receiver on the two ends; the last one writes raw bytes instead,
 * so that it can send frames no sender would build. The order of puts and gets matters, because
 * the capacity counts frames the receiver has yet to take.
 */
#include "app/core/online_service/ipc_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace os = tarvo::core::online_service;
using tarvo::utils::Json;

namespace {
struct Pair {
    Pair(int capacity) {
        int fds[2];
        os::make_socket_pair(fds);
        sender = std::make_unique<os::IpcQueueSender>(fds[0], capacity);
        receiver = std::make_unique<os::IpcQueueReceiver>(fds[1]);
    }
    std::unique_ptr<os::IpcQueueSender> sender;
    std::unique_ptr<os::IpcQueueReceiver> receiver;
};
}  // namespace

TEST(IpcQueue, RoundTripKeepsValueKinds) {
    Pair q(4);
    const Json envelope{{"i", 1}, {"f", 1.0}, {"t", "字幕"}, {"n", nullptr}, {"b", false}, {"l", {1, 2.5}}};
    ASSERT_TRUE(q.sender->put(envelope));
    const auto got = q.receiver->get(1.0);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, envelope);
    // Equality alone would not do here: the JSON library compares 1 and 1.0 as equal, so the
    // number kinds are checked apart.
    EXPECT_TRUE((*got)["i"].is_number_integer());
    EXPECT_TRUE((*got)["f"].is_number_float());
    EXPECT_FALSE(q.receiver->get(0.0).has_value());
}

TEST(IpcQueue, CapacityCountsFramesNotYetTaken) {
    Pair q(2);
    EXPECT_TRUE(q.sender->put(Json(1)));
    EXPECT_TRUE(q.sender->put(Json(2)));
    EXPECT_FALSE(q.sender->put(Json(3), 0.05));  // full until the receiver takes one
    EXPECT_EQ(q.receiver->get(1.0), Json(1));
    EXPECT_TRUE(q.sender->put(Json(3), 1.0));
    EXPECT_EQ(q.receiver->get(1.0), Json(2));
    EXPECT_EQ(q.receiver->get(1.0), Json(3));
}

TEST(IpcQueue, EndOfFileAndClosedQueues) {
    Pair q(4);
    ASSERT_TRUE(q.sender->put(Json("last")));
    // The flush has to succeed before the close, so that a frame is there to read ahead of the end
    // of file.
    ASSERT_TRUE(q.sender->flush(1.0));
    q.sender->close();
    EXPECT_EQ(q.receiver->get(1.0), Json("last"));  // what was sent is still read
    try {
        q.receiver->get(1.0);
        FAIL() << "expected end of file";
    } catch (const os::IpcQueueError& e) {
        EXPECT_EQ(e.kind(), os::IpcQueueError::Kind::EndOfFile);
    }
    EXPECT_THROW(q.sender->put(Json(1)), os::IpcQueueError);
}

TEST(IpcQueue, DamagedFramesAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A frame is a four-byte big-endian length and then the body. The explicit sizes keep the zero
    // bytes, and the split literal stops \x03 from swallowing the letters after it.
    const Case cases[] = {
        {"oversized length", std::string("\x7f\xff\xff\xff", 4)},
        {"not JSON", std::string("\0\0\0\x03" "abc", 7)},
        {"too deep", [] {
             // 200 brackets make a valid JSON text whose length still fits the one low byte, so
             // only the nesting is wrong.
             std::string body = std::string(100, '[') + std::string(100, ']');
             return std::string("\0\0\0", 3) + char(body.size()) + body;
         }()},
    };
    for (const Case& c : cases) {
        int fds[2];
        os::make_socket_pair(fds);
        os::IpcQueueReceiver receiver(fds[1]);
        ASSERT_EQ(::write(fds[0], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        try {
            receiver.get(1.0);
            ADD_FAILURE() << c.name;
        } catch (const os::IpcQueueError& e) {
            EXPECT_EQ(e.kind(), os::IpcQueueError::Kind::Invalid) << c.name;
        }
        ::close(fds[0]);
    }
}
