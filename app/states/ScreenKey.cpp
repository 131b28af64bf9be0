/*
 * Each key from create() gets a fresh slot, so two keys compare equal only when one was copied
 * from the other.
 */
#include "states/ScreenKey.h"

#include "states/CallbackState.h"

ScreenKey::ScreenKey(std::shared_ptr<Slot> slot)
    : slot_(std::move(slot))
{
}

ScreenKey ScreenKey::create()
{
    return ScreenKey(std::make_shared<Slot>());
}

CallbackState* ScreenKey::currentState() const
{
    return slot_ ? slot_->state.data() : nullptr;
}
