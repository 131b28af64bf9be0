#pragma once

#include <QPointer>

#include <memory>

class CallbackState;

// Identifies one screen's state across the page frame: the screen registers itself
// under the key it was built with, and the footer reaches it through the same key.
// Copies share the registration.
class ScreenKey {
public:
    static ScreenKey create();

    // The mounted state, or nullptr when none is (no longer) registered.
    CallbackState* currentState() const;

    bool operator==(const ScreenKey& other) const { return slot_ == other.slot_; }

private:
    friend class CallbackState;
    struct Slot {
        QPointer<CallbackState> state;
    };
    explicit ScreenKey(std::shared_ptr<Slot> slot);

    std::shared_ptr<Slot> slot_;
};
