// Values that one mutex guards and that threads hand to each other, such as
// the components' event handlers: any thread may set one, and the thread
// that delivers an event takes a copy under the lock and calls it without
// the lock held.
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

// Replaces `slot` with `value` under `mutex`.
template <class T> void StoreGuarded(std::mutex& mutex, T& slot, std::type_identity_t<T> value) {
    std::lock_guard lock(mutex);
    slot = std::move(value);
}

// A copy of `slot` taken under `mutex`.
template <class T> T LoadGuarded(std::mutex& mutex, const T& slot) {
    std::lock_guard lock(mutex);
    return slot;
}
