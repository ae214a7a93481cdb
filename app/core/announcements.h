#pragma once
// Announcement state as the announcement controller publishes it.
namespace tarvo::core {

class AnnouncementSnapshot {
public:
    // Number of unread announcement identifiers.
    int unread_count = 0;
    // An announcement of the important level is unread.
    bool has_unread_important = false;
};

}  // namespace tarvo::core
